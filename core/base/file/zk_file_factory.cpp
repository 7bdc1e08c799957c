/*
 * Maps each of the three ZK_FILE_TYPE values to a newly allocated file object of that kind, and
 * any other value to null.
 */
#include "core/base/file/zk_file_factory.h"

#include "core/base/file/zk_buffer_file.h"
#include "core/base/file/zk_file_memory.h"
#include "core/base/file/zk_file_simple.h"

IZKFile* CZKFileFactory::CreateZKFile(int type) {
    switch (type) {
    case ZK_FILE_SIMPLE:
        return new CZKFileSimple();
    case ZK_FILE_BUFFER:
        return new CZKBufferFile();
    case ZK_FILE_MEMORY:
        return new CZKFileMemory();
    default:
        return nullptr;
    }
}
