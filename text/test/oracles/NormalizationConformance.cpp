// The lines of NormalizationTest.txt (UCD 15.0) whose characters Unicode 5.2
// assigned, in all four forms: c2 = NFC(c1..c3), c4 = NFC(c4..c5),
// c3 = NFD(c1..c3), c5 = NFD(c4..c5), c4 = NFKC(c1..c5), c5 = NFKD(c1..c5).
#include "text/Normalization.h"
#include "text/Unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Codes = std::vector<int32_t>;

// Eighteen is the longest compatibility decomposition of one code point, so the buffer holds the
// worst case of every form. The extra element keeps it from being empty when the input is.
Codes Normalize(int32_t form, const Codes& in)
{
    Codes out(in.size() * 18 + 1);
    int32_t length = 0;
    int32_t status = UnicodeNormalize(form, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &length);
    EXPECT_EQ(status, 0);
    out.resize(static_cast<size_t>(length));
    return out;
}

// One unassigned code point rejects the whole sequence; an empty sequence counts as assigned.
bool AssignedIn52(const Codes& codes)
{
    for (int32_t c : codes) {
        if (UnicodeCharCategoryMask(c) == (1 << kCategoryCn))
            return false;
    }
    return true;
}

std::string Hex(const Codes& codes)
{
    std::ostringstream s;
    for (int32_t c : codes)
        s << std::hex << std::uppercase << c << ' ';
    return s.str();
}

TEST(NormalizationConformance, AssignedLinesPassInAllForms)
{
    const char* path = std::getenv("KAVRO_NORMALIZATION_TEST");
    // A variable that is set but empty counts as unset and falls back to the path built in.
    if (!path || !*path)
        path = KAVRO_NORMALIZATION_TEST_DEFAULT;
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::string line;
    int tested = 0;
    int failures = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '@')
            continue;
        std::istringstream fields(line);
        Codes c[5];
        std::string field;
        bool ok = true;
        // Only the first five fields are read, so the remark that ends a line is never parsed. A
        // field such as 0044 0307 becomes the two codes 0x44 and 0x307.
        for (auto& col : c) {
            if (!std::getline(fields, field, ';')) {
                ok = false;
                break;
            }
            std::istringstream cps(field);
            std::string hex;
            while (cps >> hex)
                col.push_back(static_cast<int32_t>(std::strtol(hex.c_str(), nullptr, 16)));
        }
        // The source and its full compatibility decomposition are both checked, since either may
        // hold a character that 5.2 lacks.
        if (!ok || !AssignedIn52(c[0]) || !AssignedIn52(c[4]))
            continue;
        tested++;
        // The array counts from 0 while the labels count from 1, so c[0] is c1. The want member
        // refers into c, which outlives the checks within this pass of the loop.
        struct {
            Codes got;
            const Codes& want;
            const char* what;
        } checks[] = {
            {Normalize(kNormalizeNFC, c[0]), c[1], "NFC(c1)"},   {Normalize(kNormalizeNFC, c[2]), c[1], "NFC(c3)"},
            {Normalize(kNormalizeNFC, c[3]), c[3], "NFC(c4)"},   {Normalize(kNormalizeNFD, c[0]), c[2], "NFD(c1)"},
            {Normalize(kNormalizeNFD, c[1]), c[2], "NFD(c2)"},   {Normalize(kNormalizeNFD, c[4]), c[4], "NFD(c5)"},
            {Normalize(kNormalizeNFKC, c[0]), c[3], "NFKC(c1)"}, {Normalize(kNormalizeNFKC, c[4]), c[3], "NFKC(c5)"},
            {Normalize(kNormalizeNFKD, c[0]), c[4], "NFKD(c1)"}, {Normalize(kNormalizeNFKD, c[3]), c[4], "NFKD(c4)"},
        };
        for (const auto& check : checks) {
            // Only a mismatch raises the counter, and output stops after 20, so a broken table
            // does not flood the log while the total stays exact.
            if (check.got != check.want && failures++ < 20) {
                ADD_FAILURE() << check.what << " of line " << line << ": got " << Hex(check.got);
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // The 5.2 repertoire covers most of the file; far fewer lines means the
    // assignment filter or the file is wrong.
    EXPECT_GT(tested, 16000);
    // Puts the number of lines in the test report, where a shrinking count shows even while the
    // test passes.
    RecordProperty("lines", tested);
}

} // namespace
