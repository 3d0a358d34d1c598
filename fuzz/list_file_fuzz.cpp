// The list file as it is read from disk: the XOR with the list key, the document, the
// scrambled PT and ET attributes, the folder and file numbering. Input: the plain text (the
// harness applies the key, so the fuzzer works on the document itself).
// A list that opens is saved and opens again to the same document.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/library/file_tree_xml.hpp"
#include "archive/library/file_util.hpp"
#include "fuzz_support.hpp"

namespace {

packvault::ListFileServices services() {
    packvault::ListFileServices s;
    s.lockFolder = fuzz::scratchFolder() / "locks";
    std::filesystem::create_directories(s.lockFolder);
    return s;
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool whole = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    std::string stored(reinterpret_cast<const char*>(data), size);
    (void)packvault::CFileTreeXML::MaskSecrets(stored);
    packvault::CFileUtil::XorWithKey(packvault::kListFileKey, stored.data(), stored.size());
    const std::filesystem::path path = fuzz::scratchFolder() / "list.xml";
    if (!writeFile(path, stored)) return 0;

    packvault::CFileTreeXML list(services());
    if (list.OpenEncryptedListFile(path.string(), /*quiet=*/true) != 0) return 0;
    (void)packvault::CFileTreeXML::UnscramblePTText(list.GetPT());
    (void)packvault::CFileTreeXML::UnscrambleETText(list.GetET());
    (void)list.NextChildNumber("/QORMSG");
    const std::string folder = list.FindFolderNode("/QORMSG", "a");
    if (!folder.empty()) (void)list.NextChildNumber(folder);

    const std::filesystem::path copy = fuzz::scratchFolder() / "saved.xml";
    FUZZ_CHECK(list.SaveEncryptedListFile(copy.string(), /*quiet=*/true) == 0);
    packvault::CFileTreeXML reread(services());
    FUZZ_CHECK(reread.OpenEncryptedListFile(copy.string(), /*quiet=*/true) == 0);
    FUZZ_CHECK(reread.Serialize() == list.Serialize());
    return 0;
}
