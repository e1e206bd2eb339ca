/*
 * Takes paths apart by searching for the last separator and the last dot, and puts texture paths
 * together from the pieces. It works on text alone and does not touch the disk. ComposeOutputPath
 * relies on SplitPath for the length limits of its parts, while PathFitsPlatform is a separate
 * check on a finished path.
 */
#include "texfile/output_path.h"

#include <climits>

#include "platform/platform.h"

namespace {

constexpr char kSep = platform::kPathSeparator;
constexpr const char* kTextureExtension = ".dxtkvn";

// Index of the "." that starts the extension of the last component, or npos.
size_t ExtensionStart(const std::string& path) {
    const size_t lastSep = path.rfind(kSep);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string::npos;
    // A dot in a folder name starts no extension: "out.v2/rock" has none.
    if (lastSep != std::string::npos && dot < lastSep) return std::string::npos;
    return dot;
}

}  // namespace

bool SplitPath(const std::string& path, SplitPathParts* out) {
    const size_t lastSep = path.rfind(kSep);
    const size_t nameStart = lastSep == std::string::npos ? 0 : lastSep + 1;
    size_t extStart = ExtensionStart(path);
    // With the start at the end of the text, the extension comes out empty and the name takes the
    // rest.
    if (extStart == std::string::npos) extStart = path.size();

    out->folder = path.substr(0, nameStart);
    out->name = path.substr(nameStart, extStart - nameStart);
    out->extension = path.substr(extStart);
    return out->folder.size() <= kSplitPartLimit && out->name.size() <= kSplitPartLimit &&
           out->extension.size() <= kSplitPartLimit;
}

OutputPath ComposeOutputPath(const std::string& outputFolder, const std::string& baseName,
                             const std::string& relativePath, bool preserveHierarchy) {
    const std::string composed = outputFolder + kSep + baseName;
    OutputPath result;
    SplitPathParts parts;
    if (!SplitPath(composed, &parts)) {
        result.wingedIt = true;
        // The relative folders are left out here even with preserveHierarchy. Without an
        // extension, npos makes substr keep the whole path.
        result.path = composed.substr(0, ExtensionStart(composed)) + kTextureExtension;
        return result;
    }
    if (preserveHierarchy) {
        const size_t lastSep = relativePath.rfind(kSep);
        // "rocks/big/a.tga" adds "rocks/big/"; a bare file name adds nothing. The split limit was
        // tested before this, so the folder may grow past 255 characters.
        if (lastSep != std::string::npos && lastSep > 0) {
            parts.folder += relativePath.substr(0, lastSep);
            parts.folder += kSep;
        }
    }
    result.path = parts.folder + parts.name + kTextureExtension;
    return result;
}

// Expects a path that ends in an extension, because the last dot is searched for in the whole
// path, folders included.
std::string BesideTexture(const std::string& outputPath, const char* ending) {
    return outputPath.substr(0, outputPath.rfind('.')) + ending;
}

std::string FileNameOf(const std::string& path) {
    const size_t lastSep = path.rfind(kSep);
    return lastSep == std::string::npos ? path : path.substr(lastSep + 1);
}

std::string BaseNameOf(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

bool PathFitsPlatform(const std::string& path) {
    // PATH_MAX counts the terminating null and NAME_MAX does not, hence >= here and > below.
    if (path.size() >= PATH_MAX) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(kSep, start);
        if (end == std::string::npos) end = path.size();
        if (end - start > NAME_MAX) return false;
        start = end + 1;
    }
    return true;
}
