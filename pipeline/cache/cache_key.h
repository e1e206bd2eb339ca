// Cache keys: lowercase hex SHA-256 over a versioned prefix, the output generation, the versions
// of the image libraries loaded in this process, the SHA-256 of the source file's bytes, and for an
// image's texture every resolved option in a canonical text plus the run settings that change the
// bytes (the DDS copy). No path, name or date enters a key, so a moved or renamed source still
// hits. The source-facts key names what decoding the source tells (its size), which the options
// depend on through the rules.
#pragma once

#include <string>

#include "pipeline/cache/output_generation.h"

struct TextureOptions;

// Every field of the options, one "name=value" line each; floats exactly (hex float).
std::string CanonicalOptions(const TextureOptions& options);
// "devil=... png=... jpeg=... tiff=... openjp2=..." for the libraries this process has loaded.
const std::string& ImageLibraryVersions();

// What every key of this program shares; tests vary it.
struct KeyBasis {
    int outputGeneration = kOutputGeneration;
    std::string libraries = ImageLibraryVersions();
};

std::string ImageKey(const std::string& sourceDigest, const TextureOptions& options, bool writeDds,
                     const KeyBasis& basis = {});
std::string SourceFactsKey(const std::string& sourceDigest, const KeyBasis& basis = {});
