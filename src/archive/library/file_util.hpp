#pragma once
// CFileUtil: the file, folder, path, registry and text helpers of the tree operations and
// the list file, among them the hex scrambler that turns names and passwords into
// printable texts and back.
//
// Two kinds of path meet here. File-system paths use "/" (FileExists, MakeFolderTree,
// WriteTextFile...). List paths keep "\" because they are stored inside entry names and
// list files; the path helpers take the separator so both kinds can use them.
//
// The scrambler is obfuscation, not protection: anybody with the seed reverses it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::w32 {
class Registry;
}

namespace packvault {

// Seeds of the hex scrambler and the list file's XOR key. They are part of the stored
// formats: changing one makes existing archives' entry names and list files unreadable.
inline constexpr int kDefaultScrambleSeed = 4721;
inline constexpr int kListEtSeed = 6138;
inline constexpr int kListPtSeed = 3571;
inline constexpr std::string_view kListFileKey = "739104628351947260183759204816352";

class CFileUtil {
public:
    explicit CFileUtil(int seed = 0) : seed_(seed) {}
    void SetSeed(int seed) { seed_ = seed; }
    int Seed() const { return seed_ ? seed_ : kDefaultScrambleSeed; }

    std::string HexScramble(std::string_view text) const;
    std::string HexScrambleBytes(const void* bytes, size_t length) const;
    // Empty text when `scrambled` is not a scrambled text (odd length, characters out of range).
    std::string HexUnscramble(std::string_view scrambled) const;
    std::optional<std::vector<uint8_t>> HexUnscrambleBytes(std::string_view scrambled) const;

    // At most 512 bytes; empty when the key or value cannot be read.
    static std::string ReadRegistryText(const plat::w32::Registry& registry, std::string_view subkey,
                                        std::string_view value);

    static std::string WideToAnsi(std::u16string_view wide);
    static std::string ErrorText(int code);
    static std::string LastErrorText();  // of errno, mapped to a Windows number

    static int FileExists(const std::string& path);    // lstat succeeds
    static int FolderExists(const std::string& path);  // a folder, not through a final link
    static int IsLocalDriveLetter(const std::string&) { return 0; }  // no drive letters here

    // One trailing separator is ignored by both.
    static std::string ParentPath(std::string_view path, char sep = '\\');
    static std::string LastComponent(std::string_view path, char sep = '\\');
    static std::string JoinPath(std::string_view folder, std::string_view name, char sep = '\\');

    // The private temporary folder with a trailing "/"; empty when it cannot be made.
    static std::string TempPath();
    static std::string NewUuidText();

    // Creates every missing folder of a "/" path; empty text on success, else the error text.
    static std::string MakeFolderTree(const std::string& path);
    static int DeleteFileForce(const std::string& path);
    static size_t XorWithKey(std::string_view key, void* buffer, size_t length);
    // Parent folders made, then the file replaced (no link followed); 1 on success.
    static int WriteTextFile(const std::string& path, std::string_view text);
    // This library carries no resources.
    static int ResourceToFile(const std::string&, int, const char*) { return 0; }

private:
    int seed_;
};

}  // namespace packvault
