#include "FileVersion.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace Kelvara {

namespace {

constexpr char NoVersion[] = "0.0.0.0";

template <typename T> bool ReadAt(std::ifstream& File, std::uint64_t Offset, T& Value) {
    // Clears the eof or fail flags left by an earlier short read, since seekg and read would
    // otherwise do nothing.
    File.clear();
    File.seekg(static_cast<std::streamoff>(Offset));
    File.read(reinterpret_cast<char*>(&Value), sizeof(Value));
    return File.gcount() == static_cast<std::streamsize>(sizeof(Value));
}

// Finds the version section through the section headers; Ehdr and Shdr are the 32- or 64-bit ELF types.
template <typename Ehdr, typename Shdr> std::string FindVersion(std::ifstream& File) {
    Ehdr Header{};
    // Headers are read at a stride of sizeof(Shdr), so a file with another entry size is refused,
    // as is one whose string-table index lies past the section count.
    if (!ReadAt(File, 0, Header) || Header.e_shentsize != sizeof(Shdr) || Header.e_shstrndx >= Header.e_shnum)
        return NoVersion;
    Shdr Names{};
    if (!ReadAt(File, Header.e_shoff + std::uint64_t(Header.e_shstrndx) * sizeof(Shdr), Names))
        return NoVersion;
    for (unsigned N = 0; N < Header.e_shnum; ++N) {
        Shdr Section{};
        if (!ReadAt(File, Header.e_shoff + std::uint64_t(N) * sizeof(Shdr), Section))
            return NoVersion;
        if (Section.sh_name >= Names.sh_size)
            continue;
        // The buffer includes the terminating zero, so a longer name that only begins with the
        // section name does not match.
        char Name[sizeof(VersionSectionName)] = {};
        File.clear();
        File.seekg(static_cast<std::streamoff>(Names.sh_offset + Section.sh_name));
        File.read(Name, sizeof(Name));
        if (File.gcount() != static_cast<std::streamsize>(sizeof(Name)) ||
            std::memcmp(Name, VersionSectionName, sizeof(Name)) != 0)
            continue;
        unsigned char Data[sizeof(VersionMagic) + 8] = {};
        // An SHT_NOBITS section has no bytes in the file to read.
        if (Section.sh_type == SHT_NOBITS || Section.sh_size < sizeof(Data) || !ReadAt(File, Section.sh_offset, Data) ||
            std::memcmp(Data, VersionMagic, sizeof(VersionMagic)) != 0)
            return NoVersion;
        std::string Text;
        for (int Part = 0; Part < 4; ++Part) {
            const unsigned char* P = Data + sizeof(VersionMagic) + 2 * Part;
            // For example, the bytes 1E 00 give 30.
            Text += (Part ? "." : "") + std::to_string(P[0] | (P[1] << 8));
        }
        return Text;
    }
    return NoVersion;
}

} // namespace

std::string GetFileVersionText(const std::string& FileName) {
    std::ifstream File(FileName, std::ios::binary);
    unsigned char Ident[EI_NIDENT] = {};
    if (!File || !File.read(reinterpret_cast<char*>(Ident), sizeof(Ident)) ||
        std::memcmp(Ident, ELFMAG, SELFMAG) != 0 || Ident[EI_DATA] != ELFDATA2LSB)
        return NoVersion;
    if (Ident[EI_CLASS] == ELFCLASS64)
        return FindVersion<Elf64_Ehdr, Elf64_Shdr>(File);
    if (Ident[EI_CLASS] == ELFCLASS32)
        return FindVersion<Elf32_Ehdr, Elf32_Shdr>(File);
    return NoVersion;
}

} // namespace Kelvara
