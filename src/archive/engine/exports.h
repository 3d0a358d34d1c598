#pragma once
// The flat functions of the archive library that manage one store archive per call.
// Every function runs a complete open-work-close cycle on the archive at `archivePath` and
// returns 0 or a result code: negative for an engine condition (-1 memory, -2 check value,
// -4 internal, -5 end of file, -7 version or method, -8/-9 close, -10/-11 open,
// -12/-13 positioning, -14 not found, -15 damaged, -16 cancelled), positive for an
// operating-system error number (112 disk full, 87 invalid parameter, 223 file too large).
// Calls from several threads are serialised. Text arguments are zero-terminated UTF-8.

#include <stdint.h>
#include <uchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QorAddResult {
    uint64_t packedSize;        // bytes of the entry's block records
    uint64_t originalSize;      // size of the file added
    uint32_t modificationTime;  // seconds since 1970-01-01 UTC
} QorAddResult;

// `result` may be null; `cancelMarkerPath` may be null: when a file exists there before a
// block is written, it is deleted and the add ends with -16, the archive as it was.
int QOR_AddFile(const char* archivePath, const char* sourcePath, const char* entryName, const char* password,
                QorAddResult* result, const char* cancelMarkerPath);
int QOR_AddFileW(const char* archivePath, const char16_t* sourcePath, const char* entryName, const char* password,
                 QorAddResult* result, const char* cancelMarkerPath);
// counts: entry count in the header, entries scanned, files, folders, 0, damaged, test failures.
// Filled only on result 0.
int QOR_CheckArchiveFile(const char* archivePath, int repair, int test, const char* password, uint32_t counts[7]);
int QOR_CheckFileExisted(const char* archivePath, const char* entryName, int* exists);
int QOR_CompressArchive(const char* archivePath);
int QOR_DeleteFile(const char* archivePath, const char* entryName);
int QOR_ExtractFile(const char* archivePath, const char* entryName, const char* targetPath, const char* password);
int QOR_GetCumulatedDeletedSize(const char* archivePath, uint64_t* deletedBytes);
// *listText receives a malloc'ed text (free it with free()) or null when no list was built.
int QOR_ListFile(const char* archivePath, char** listText);
int QOR_UpdatePassword(const char* archivePath, const char* ptSource, const char* etSource);

#ifdef __cplusplus
}
#endif
