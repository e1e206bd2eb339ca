/*
 * Keeps cache records as files at root_/<kind folder>/<name>. A read that fails for whatever
 * reason is only a miss, while a failed write is reported through Unavailable with its cause. Once
 * Down() holds, Get answers without touching the folder.
 */
#include "store/folder_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/bounded_read.h"
#include "platform/whole_file.h"
#include "platform/platform.h"

StoreStatus FolderStore::Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) {
    if (Down()) return StoreStatus::Unavailable;
    const std::string path = root_ + "/" + KindFolder(kind) + "/" + name;
    // Anyone who may write the folder may put a FIFO or a huge file there: neither holds the run.
    return platform::ReadRegularFile(path, maxBytes, bytes) == platform::BoundedRead::Ok ? StoreStatus::Ok
                                                                                          : StoreStatus::Missing;
}

StoreStatus FolderStore::Put(CacheKind kind, const std::string& name, std::string_view bytes) {
    const std::string folder = root_ + "/" + KindFolder(kind);
    // Asked for on every Put, so no setup step has to create the kind folders first.
    if (!platform::CreateFolderWithParents(folder)) return Unavailable("cannot create folder " + folder);
    if (!ReplaceWholeFile(folder + "/" + name, bytes)) {
        return Unavailable(std::string("cannot write in ") + folder + ": " + std::strerror(errno));
    }
    return StoreStatus::Ok;
}
