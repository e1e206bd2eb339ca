/*
 * Works out what a conversion run would do to each image and words the result as text, without
 * decoding or writing any image. PlanRun loads the rules, walks the input folder with the same
 * root, extension and shard tests as BatchConverter, then fills one PlannedImage per listed file.
 * The options chosen for a file come first, since its format, size, level count and refusal all
 * derive from them. PlanText afterwards needs only such a record and the date check switch.
 */
#include "run/dry_run.h"

#include <map>

#include "files/recurse_filelist.h"
#include "image/picture_size.h"
#include "log/log.h"
#include "pipeline/build_texture.h"
#include "pipeline/load_and_build.h"
#include "pipeline/options_source.h"
#include "platform/platform.h"
#include "texfile/output_path.h"

namespace {

std::string FormatOf(const TextureOptions& o) {
    // A positive ForceDXT overrides both types. With the defaults (-1, 1 and 5) the result is
    // "DXT1 (DXT5 with alpha)"; equal types collapse to one name.
    if (o.ForceDXT > 0) return "DXT" + std::to_string(o.ForceDXT);
    if (o.DXT24Type == o.DXT32Type) return "DXT" + std::to_string(o.DXT24Type);
    return "DXT" + std::to_string(o.DXT24Type) + " (DXT" + std::to_string(o.DXT32Type) + " with alpha)";
}

// The copy's own format, or the texture's under an sRGB header; empty for the classic copy.
std::string CopyFormatOf(const TextureOptions& o) {
    if (o.DdsFormat == DdsCopyFormat::kSame) return o.DdsSrgb ? "the texture's blocks, sRGB" : "";
    // BC4 and BC5 have no sRGB variant, so with DdsSrgb set kBc7 gives "BC7 sRGB" but kBc5 stays
    // "BC5".
    const bool srgbForm = o.DdsFormat != DdsCopyFormat::kBc4 && o.DdsFormat != DdsCopyFormat::kBc5;
    return std::string(DdsCopyFormatName(o.DdsFormat)) + (o.DdsSrgb && srgbForm ? " sRGB" : "");
}

}  // namespace

// Appends to plan without clearing it, and writes problem only when returning false.
bool PlanRun(const DryRunRequest& request, std::vector<PlannedImage>* plan, std::string* problem) {
    RunRules rules;
    platform::FileStatus status;
    if (!platform::Stat(request.rulesPath, &status) || !status.isRegular || !rules.Load(request.rulesPath)) {
        *problem = "Could not open rules file";
        return false;
    }
    PlanSettings settings;
    settings.outputFolder = request.outputFolder;
    settings.preserveHierarchy = request.preserveHierarchy;
    settings.rulesFileTime = status.modifiedTime;

    RecurseFilelist files;
    files.root = ListRoot(request.inputFolder);
    if (IsFolderBelow(request.outputFolder, files.root)) files.LeaveOut(request.outputFolder);
    files.Walk(files.root, [&](const std::string& path) {
        return IsSourceImage(path) && InShard(request.run, request.preserveHierarchy, files.root, path);
    });

    std::map<std::string, std::string> writers;  // texture path: the last image that writes it
    plan->reserve(files.Count());
    for (size_t i = 0; i < files.Count(); ++i) {
        const FileEntry& file = files.At(i);
        PlannedImage image;
        image.number = i + 1;
        image.count = files.Count();
        image.name = FileNameOf(file.fullPath);
        image.relativePath = file.relativePath;
        ImageTask task;
        task.index = i;
        task.fullPath = file.fullPath;
        task.relativePath = file.relativePath;
        task.baseName = BaseNameOf(image.name);
        // Collects the messages of the path, options and date steps, which are dropped with it at
        // the end of the iteration.
        ImageLog quiet;
        image.texturePath = MakeOutputPath(settings, task.baseName, file.relativePath, quiet);
        uint32_t w = 0, h = 0;
        image.sizeKnown = ReadPictureSize(file.fullPath, &w, &h);
        const TextureOptions options = ChooseOptions(rules, task, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                                     quiet, &image.chosenBy);
        image.format = FormatOf(options);
        if (request.run.writeDds) image.ddsCopy = CopyFormatOf(options);
        // Each axis is replaced on its own: PreScaleX 512 with PreScaleY -1 turns a 300 x 200
        // image into 512 x 200.
        image.width = options.PreScaleX > 1 ? options.PreScaleX : static_cast<int32_t>(w);
        image.height = options.PreScaleY > 1 ? options.PreScaleY : static_cast<int32_t>(h);
        image.levels = image.sizeKnown ? CountLevels(image.width, image.height, options.NumMips) : 0;
        if (!(options == rules.Defaults())) image.changedOptions = ChangedOptions(options.Values(), rules.DefaultValues());
        ImageLog refusal;
        ImageOutcome outcome = ImageOutcome::Error;
        // Skip can refuse an image whose header is unreadable; any other refusal is looked for
        // only once the size is known.
        if ((image.sizeKnown || options.Skip) && Refused(options, image.width, image.height, refusal, &outcome)) {
            // Trailing line breaks are trimmed below because PlanText ends the line itself.
            for (const LogPiece& piece : refusal.Pieces()) image.refused += piece.text;
            while (!image.refused.empty() && image.refused.back() == '\n') image.refused.pop_back();
        }
        image.upToDate = request.dateCheck && IsUpToDate(settings, image.texturePath, file.fullPath, quiet);
        // The map keeps the latest writer, not the first: if a, b and c share a texture, b reports
        // a and c reports b.
        auto [writer, first] = writers.try_emplace(image.texturePath, file.relativePath);
        if (!first) {
            image.sameTextureAs = writer->second;
            writer->second = file.relativePath;
        }
        // The move comes last because the steps above still read image; writers holds its own copy
        // of the path.
        plan->push_back(std::move(image));
    }
    return true;
}

std::string PlanText(const PlannedImage& image, bool dateCheck) {
    char head[64];
    std::snprintf(head, sizeof head, "%4d/%4d ", static_cast<int>(image.number), static_cast<int>(image.count));
    std::string text = head + Shown(image.name) + " -> " + Shown(image.texturePath) + "\n";
    text += "          options: " + image.chosenBy + "\n";
    // A refusal takes the place of the whole build line, so format, size and DDS copy go
    // unmentioned.
    if (!image.refused.empty()) {
        text += "          not built: " + image.refused + "\n";
    } else {
        text += "          builds " + image.format + ", ";
        text += image.sizeKnown ? std::to_string(image.width) + " x " + std::to_string(image.height) + ", " +
                                      std::to_string(image.levels) + (image.levels == 1 ? " level" : " levels")
                                : std::string("size unknown (unreadable header)");
        if (!image.ddsCopy.empty()) text += "; DDS copy " + image.ddsCopy;
        text += "\n";
    }
    text += "          changed: " + (image.changedOptions.empty() ? std::string("nothing") : image.changedOptions) + "\n";
    if (dateCheck) text += std::string("          date check: ") + (image.upToDate ? "up to date, skipped" : "built") + "\n";
    if (!image.sameTextureAs.empty()) {
        text += "          collision: replaces the texture of " + Shown(image.sameTextureAs) + "\n";
    }
    return text;
}
