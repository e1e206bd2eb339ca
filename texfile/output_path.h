// Texture file paths. SplitPath divides a path as the runtime library's _splitpath_s did, with the
// same room for each part (folder, file name and extension at most 255 characters each; there is no
// drive on this platform). ComposeOutputPath forms an image's texture path from the output folder,
// its base name and its relative path; when the split refuses the composed path it falls back to
// the composed path with ".dxtkvn" in place of its extension and says so through wingedIt.
// PathFitsPlatform tells whether the system can open a path at all (PATH_MAX, NAME_MAX).
#pragma once

#include <string>

constexpr size_t kSplitPartLimit = 255;

struct SplitPathParts {
    std::string folder;     // up to and including the last separator; empty without one
    std::string name;       // the last component up to its last "."
    std::string extension;  // the last component from its last "." on; empty without one
};

// False when a part would be longer than kSplitPartLimit; *out is then unspecified.
bool SplitPath(const std::string& path, SplitPathParts* out);

struct OutputPath {
    std::string path;
    bool wingedIt = false;  // the split failed and the fallback path was used
};

OutputPath ComposeOutputPath(const std::string& outputFolder, const std::string& baseName,
                             const std::string& relativePath, bool preserveHierarchy);

// The text after the last separator (the whole text without one).
std::string FileNameOf(const std::string& path);
// A file beside the texture: rock.dxtkvn and "_mip2.tga" give rock_mip2.tga.
std::string BesideTexture(const std::string& outputPath, const char* ending);
// A file name without the text from its last "." on; a name without a dot is its own base name.
std::string BaseNameOf(const std::string& fileName);

// False when the path is longer than the platform allows or one of its names is.
bool PathFitsPlatform(const std::string& path);
