#include "store/folder_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/whole_file.h"
#include "platform/platform.h"

StoreStatus FolderStore::Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) {
    if (Down()) return StoreStatus::Unavailable;
    const std::string path = root_ + "/" + KindFolder(kind) + "/" + name;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return StoreStatus::Missing;
    bytes->clear();
    char buffer[1 << 16];
    size_t n = 0;
    bool tooLarge = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (bytes->size() + n > maxBytes) {
            tooLarge = true;
            break;
        }
        bytes->append(buffer, n);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed || tooLarge ? StoreStatus::Missing : StoreStatus::Ok;
}

StoreStatus FolderStore::Put(CacheKind kind, const std::string& name, std::string_view bytes) {
    const std::string folder = root_ + "/" + KindFolder(kind);
    if (!platform::CreateFolderWithParents(folder)) return Unavailable("cannot create folder " + folder);
    if (!ReplaceWholeFile(folder + "/" + name, bytes)) {
        return Unavailable(std::string("cannot write in ") + folder + ": " + std::strerror(errno));
    }
    return StoreStatus::Ok;
}
