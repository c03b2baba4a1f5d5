/*
 * Reads a PE file's machine, kind, imports and exports from its bytes, without loading it.
 * ReadPeImage takes the whole file into a Reader, finds the PE header, collects the section table
 * and then uses FileOffset to turn the directories' relative virtual addresses into places in the
 * file. Numbers outside the file read as 0, which ends some steps early instead of failing the
 * call. It returns false only for a file it cannot open, a missing PE header, an unknown optional
 * header or a truncated section table.
 */
#include "tools/modhost/pe_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace modhost {

namespace {

class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Has(size_t offset, size_t width) const {
        return offset <= bytes_.size() && width <= bytes_.size() - offset;
    }
    // Low byte first: the bytes 4D 5A give 0x5A4D, the value PeHeader compares with.
    uint32_t U16(size_t offset) const {
        return Has(offset, 2) ? static_cast<uint32_t>(bytes_[offset] | (bytes_[offset + 1] << 8))
                              : 0;
    }
    uint32_t U32(size_t offset) const {
        return Has(offset, 4) ? U16(offset) | (U16(offset + 2) << 16) : 0;
    }
    std::string Text(size_t offset) const {
        std::string text;
        while (offset < bytes_.size() && bytes_[offset] != 0 && text.size() < 512) {
            text.push_back(static_cast<char>(bytes_[offset++]));
        }
        return text;
    }
    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// The size is the larger of the section's virtual and raw sizes, as ReadPeImage fills it in.
struct Section {
    uint32_t address;
    uint32_t size;
    uint32_t file_offset;
};

// Maps a relative virtual address to a file offset; 0 when no section holds it.
size_t FileOffset(const std::vector<Section>& sections, uint32_t rva) {
    for (const Section& s : sections) {
        // The address is compared first so that the unsigned difference cannot wrap. With a
        // section at 0x2000 and file offset 0x600, RVA 0x2030 gives 0x630.
        if (rva >= s.address && rva - s.address < s.size) {
            return s.file_offset + (rva - s.address);
        }
    }
    return 0;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// Offset of the "PE\0\0" signature, or 0.
size_t PeHeader(const Reader& r) {
    if (r.U16(0) != 0x5A4D) {  // "MZ"
        return 0;
    }
    const size_t header = r.U32(0x3C);
    return r.U32(header) == 0x00004550 ? header : 0;
}

}  // namespace

const char* MachineName(uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return "i386 (32-bit x86)";
        case 0x8664:
            return "x86-64 (64-bit)";
        case 0xAA64:
            return "ARM64";
        case 0x01C4:
            return "ARM Thumb-2";
        default:
            return "unknown machine";
    }
}

bool IsPeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    return ReadFile(path, &bytes) && PeHeader(Reader(std::move(bytes))) != 0;
}

bool ReadPeImage(const std::string& path, PeImage* image, std::string* error) {
    *image = PeImage();
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) {
        *error = "no such file: " + path;
        return false;
    }
    const Reader r(std::move(bytes));
    const size_t pe = PeHeader(r);
    if (pe == 0) {
        *error = "not a PE image (no MZ/PE header): " + path;
        return false;
    }
    const size_t coff = pe + 4;
    image->machine = static_cast<uint16_t>(r.U16(coff));
    const uint32_t sectionCount = r.U16(coff + 2);
    const uint32_t optionalSize = r.U16(coff + 16);
    image->dll = (r.U16(coff + 18) & 0x2000U) != 0;
    const size_t optional = coff + 20;
    // If the file ends before this field, the magic reads as 0 and the test below refuses the
    // image, so a cut-off header needs no check of its own.
    const uint32_t magic = r.U16(optional);
    image->pe32 = magic == 0x10B;
    if (magic != 0x10B && magic != 0x20B) {
        *error = "unknown optional header";
        return false;
    }
    // PE32+ has a longer fixed part before the directories, 112 bytes against 96; the count sits
    // in the four bytes before them in both.
    const size_t directories = optional + (image->pe32 ? 96 : 112);
    const uint32_t directoryCount = r.U32(optional + (image->pe32 ? 92 : 108));

    std::vector<Section> sections;
    const size_t table = optional + optionalSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const size_t s = table + 40 * static_cast<size_t>(i);
        if (!r.Has(s, 40)) {
            *error = "truncated section table";
            return false;
        }
        const uint32_t virtualSize = r.U32(s + 8);
        const uint32_t rawSize = r.U32(s + 16);
        sections.push_back(
            {r.U32(s + 12), virtualSize > rawSize ? virtualSize : rawSize, r.U32(s + 20)});
    }

    if (directoryCount > 0 && r.U32(directories) != 0) {
        // An export directory that no section holds is passed over: the export fields stay empty
        // and the call can still succeed.
        const size_t exports = FileOffset(sections, r.U32(directories));
        if (exports != 0) {
            image->export_name = r.Text(FileOffset(sections, r.U32(exports + 12)));
            const uint32_t names = r.U32(exports + 24);
            const size_t nameTable = FileOffset(sections, r.U32(exports + 32));
            // At most 4096 names are taken, which bounds the work when the count in the file is
            // huge.
            for (uint32_t i = 0; i < names && i < 4096 && nameTable != 0; ++i) {
                image->exports.push_back(
                    r.Text(FileOffset(sections, r.U32(nameTable + 4 * static_cast<size_t>(i)))));
            }
        }
    }
    if (directoryCount > 1 && r.U32(directories + 8) != 0) {
        size_t descriptor = FileOffset(sections, r.U32(directories + 8));
        // Descriptors are 20 bytes each and follow one another in the file. The walk ends at an
        // entry with name and address table both 0, at the end of the file or after 1024 entries.
        for (int i = 0; descriptor != 0 && r.Has(descriptor, 20) && i < 1024; ++i) {
            const uint32_t name = r.U32(descriptor + 12);
            if (name == 0 && r.U32(descriptor + 16) == 0) {
                break;
            }
            image->imports.push_back(r.Text(FileOffset(sections, name)));
            descriptor += 20;
        }
    }
    return true;
}

}  // namespace modhost
