// CZKFileFactory: makes the file object of a given kind. The new object has
// no reference yet; the caller puts it into a CSmartPointer<IZKFile>.
// Any thread; the objects it makes are then used by one thread.
#pragma once

#include "core/base/file/zk_file.h"

class CZKFileFactory {
public:
    enum ZK_FILE_TYPE {
        ZK_FILE_SIMPLE = 0, // CZKFileSimple, a stdio stream
        ZK_FILE_BUFFER = 1, // CZKBufferFile, 64 KiB buffered
        ZK_FILE_MEMORY = 2, // CZKFileMemory, contents in memory
    };

    // Null for an unknown type.
    static IZKFile* CreateZKFile(int type);
};
