// The shared library shows exactly its twelve functions; the engine's own symbols stay inside.
#include <gtest/gtest.h>

#include <dlfcn.h>

// Loads the built library at run time and asks the dynamic linker for symbols by name. The twelve
// flat names must resolve, while three mangled names from the engine must not.
TEST(SharedLibrary, ExportsTheFlatFunctionsOnly) {
    void* lib = ::dlopen(PACKVAULT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    for (const char* name : {"AddTree", "ExtractTree", "QOR_AddFile", "QOR_AddFileW", "QOR_CheckArchiveFile",
                             "QOR_CheckFileExisted", "QOR_CompressArchive", "QOR_DeleteFile", "QOR_ExtractFile",
                             "QOR_GetCumulatedDeletedSize", "QOR_ListFile", "QOR_UpdatePassword"})
        EXPECT_NE(::dlsym(lib, name), nullptr) << name;
    // A mangled name encodes the parameter types, so these strings must follow any change to those
    // signatures.
    for (const char* name : {"_ZN9packvault12GetHashTableEPKciPh",
                             "_ZN9packvault15blockCheckValueESt4spanIKhLm18446744073709551615EE",
                             "_ZN9packvault6Engine7addFileERKNS_10AddRequestEPNS_9AddResultE"})
        EXPECT_EQ(::dlsym(lib, name), nullptr) << name;
    ::dlclose(lib);
}
