// ORDER BY ... COLLATE french benchmark, one run, in process: 100000 rows
// of French-looking words (case, accents, shared stems) sorted by SQLite
// with the database service's locale collation (registered by its
// collation-needed hook, as on every connection velm opens), against the same
// query with an ICU collation for "fr" at primary strength registered under
// the same name and text encoding. ICU is set to shift variable characters
// (spaces, hyphens), as the service's collators do, so both sort the same:
// the run counts the neighbouring rows of our order that ICU would swap.
//
// Prints the absolute figures, that count, and
// "ratio orderby_collate_vs_icu: X" (our time over ICU's; median of the runs).
#include "dbservice/SqliteHooks.h"
#include "oracles/IcuCollator.h"

#include <sqlite3.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 100000;
constexpr int kRuns = 5;
constexpr const char* kQuery = "SELECT w FROM words ORDER BY w COLLATE french";

// Letters of French words, as UTF-8 code points.
const char* const kLetters[] = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "l", "m", "n", "o", "p", "q", "r", "s",
    "t", "u", "v", "x", "y", "z", "é", "è", "ê", "ë", "à", "â", "î", "ï", "ô", "û", "ù", "ü",
    "ç", "œ", "-", " ", "A", "B", "C", "D", "E", "F", "L", "M", "P", "R", "S", "É", "À", "Ç",
};

// Families of words sharing a stem, as a column of names or titles has.
std::vector<std::string> frenchWords(int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> letter(0, std::size(kLetters) - 1);
    std::uniform_int_distribution<int> length(2, 8);
    std::vector<std::string> words;
    std::string stem;
    for (int i = 0; i < count; ++i) {
        if (i % 8 == 0) {
            stem.clear();
            for (int k = 0, n = length(rng); k < n; ++k)
                stem += kLetters[letter(rng)];
        }
        std::string word = stem;
        for (int k = 0, n = length(rng); k < n; ++k)
            word += kLetters[letter(rng)];
        words.push_back(word);
    }
    return words;
}

int icuCompare(void* collator, int length1, const void* text1, int length2, const void* text2)
{
    UCollationResult result = ucol_strcoll(static_cast<UCollator*>(collator), static_cast<const UChar*>(text1),
                                           length1 / 2, static_cast<const UChar*>(text2), length2 / 2);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

void icuDestroy(void* collator)
{
    ucol_close(static_cast<UCollator*>(collator));
}

sqlite3* openWithWords(const std::vector<std::string>& words)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        return nullptr;
    sqlite3_exec(db, "CREATE TABLE words(w TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO words VALUES (?)", -1, &insert, nullptr);
    for (const std::string& word : words) {
        sqlite3_bind_text(insert, 1, word.data(), static_cast<int>(word.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return db;
}

// Runs the query to its end; the rows in order, and the time it took.
double orderedQuery(sqlite3* db, std::vector<std::string>* rows)
{
    rows->clear();
    rows->reserve(kRows);
    Clock::time_point start = Clock::now();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    while (sqlite3_step(statement) == SQLITE_ROW)
        rows->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    sqlite3_finalize(statement);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::u16string utf16(const std::string& text)
{
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

// Neighbouring rows that ICU would put the other way round.
int icuInversions(UCollator* collator, const std::vector<std::string>& rows)
{
    int inversions = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        std::u16string a = utf16(rows[i - 1]);
        std::u16string b = utf16(rows[i]);
        if (ucol_strcoll(collator, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                         reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size())) == UCOL_GREATER)
            ++inversions;
    }
    return inversions;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    std::vector<std::string> words = frenchWords(kRows, 20240611);
    sqlite3* ours = openWithWords(words);
    sqlite3* icu = openWithWords(words);
    IcuCollator icuCollator = openIcuPrimaryCollator("fr");
    IcuCollator checker = openIcuPrimaryCollator("fr");
    if (ours == nullptr || icu == nullptr || icuCollator == nullptr || checker == nullptr) {
        std::fprintf(stderr, "collate order bench: set-up failed\n");
        return 1;
    }
    sqlite3_collation_needed(ours, nullptr, collationNeeded);
    // Once registered, SQLite owns the collator and closes it (icuDestroy).
    if (sqlite3_create_collation_v2(icu, "french", SQLITE_UTF16, icuCollator.get(), icuCompare, icuDestroy) !=
        SQLITE_OK) {
        std::fprintf(stderr, "collate order bench: ICU collation not registered\n");
        return 1;
    }
    icuCollator.release();

    std::vector<double> ourTimes;
    std::vector<double> icuTimes;
    std::vector<std::string> ourRows;
    std::vector<std::string> icuRows;
    for (int run = 0; run < kRuns; ++run) {
        double ourTime = orderedQuery(ours, &ourRows);
        double icuTime = orderedQuery(icu, &icuRows);
        if (ourTime < 0 || icuTime < 0 || ourRows.size() != static_cast<size_t>(kRows) ||
            icuRows.size() != ourRows.size()) {
            std::fprintf(stderr, "collate order bench: the query failed\n");
            return 1;
        }
        ourTimes.push_back(ourTime);
        icuTimes.push_back(icuTime);
    }
    int inversions = icuInversions(checker.get(), ourRows);
    sqlite3_close(ours);
    sqlite3_close(icu);

    double ourTime = median(ourTimes);
    double icuTime = median(icuTimes);
    std::printf("orderby: %d French words, ORDER BY w COLLATE french, primary strength\n", kRows);
    std::printf("service collation: %8.2f ms\n", ourTime * 1e3);
    std::printf("ICU collation:     %8.2f ms\n", icuTime * 1e3);
    std::printf("neighbouring rows ICU orders the other way: %d of %d\n", inversions, kRows - 1);
    std::printf("ratio orderby_collate_vs_icu: %.3f\n", ourTime / icuTime);
    return 0;
}
