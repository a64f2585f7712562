#include "binary.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace contain {

namespace {

// A 64-bit ELF file, its tables read entry by entry as they are asked for.
class ElfFile {
public:
    explicit ElfFile(const std::string &path) : file_(path, std::ios::binary)
    {
        valid_ = file_.read(reinterpret_cast<char *>(&header_), sizeof header_) &&
                 std::memcmp(header_.e_ident, ELFMAG, SELFMAG) == 0 && header_.e_ident[EI_CLASS] == ELFCLASS64;
    }
    bool valid() const { return valid_; }
    const Elf64_Ehdr &header() const { return header_; }

    std::optional<Elf64_Phdr> segment(int i) { return entry<Elf64_Phdr>(header_.e_phoff, header_.e_phentsize, i); }
    std::optional<Elf64_Shdr> section(int i) { return entry<Elf64_Shdr>(header_.e_shoff, header_.e_shentsize, i); }

    // The names of the sections, as one table; empty if it cannot be read.
    std::string sectionNames()
    {
        if (header_.e_shstrndx == SHN_UNDEF || header_.e_shstrndx >= header_.e_shnum)
            return {};
        auto names = section(header_.e_shstrndx);
        if (!names || names->sh_size > (1 << 20))
            return {};
        std::string table(names->sh_size, '\0');
        file_.seekg(static_cast<std::streamoff>(names->sh_offset));
        if (!file_.read(table.data(), static_cast<std::streamsize>(table.size())))
            return {};
        return table;
    }

private:
    template <typename Entry>
    std::optional<Entry> entry(Elf64_Off table, Elf64_Half size, int i)
    {
        Entry read{};
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(table + static_cast<Elf64_Off>(i) * size));
        if (!file_.read(reinterpret_cast<char *>(&read), sizeof read))
            return std::nullopt;
        return read;
    }

    std::ifstream file_;
    Elf64_Ehdr header_{};
    bool valid_ = false;
};

}  // namespace

bool isScript(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    char start[2] = {};
    return file.read(start, sizeof start) && start[0] == '#' && start[1] == '!';
}

bool isStaticallyLinked(const std::string &path)
{
    ElfFile elf(path);
    if (!elf.valid())
        return false;  // not a 64-bit ELF file: a script, say, which the loader does reach
    for (int i = 0; i < elf.header().e_phnum; ++i) {
        auto segment = elf.segment(i);
        if (!segment || segment->p_type == PT_INTERP)
            return false;
    }
    return true;
}

bool isGoProgram(const std::string &path)
{
    // The Go linker gives every program a section of build information.
    ElfFile elf(path);
    if (!elf.valid())
        return false;
    std::string names = elf.sectionNames();
    if (names.empty())
        return false;
    for (int i = 0; i < elf.header().e_shnum; ++i) {
        auto entry = elf.section(i);
        if (entry && entry->sh_name < names.size() && std::string_view(names.c_str() + entry->sh_name) == ".go.buildinfo")
            return true;
    }
    return false;
}

}  // namespace contain
