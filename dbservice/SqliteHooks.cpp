#include "dbservice/SqliteHooks.h"

#include "LocaleCollators.h"

#include <cstring>
#include <strings.h>

namespace {

// Pragmas the JVM's clients may run; any other pragma is ignored, not
// refused. The comparison is case-sensitive.
constexpr const char* kAllowedPragmas[] = {
    "synchronous",  "journal_mode",   "user_version", "collation_list",     "compile_options", "database_list",
    "foreign_keys", "freelist_count", "page_count",   "journal_size_limit", "integrity_check", "quick_check",
};

// Collation names in locale-index order.
constexpr const char* kCollationNames[] = {
    "standard", "pinyin", "french",   "spanish", "twchinese", "hkchinese", "turkish", "catalan", "afrikaans",
    "hebrew",   "arabic", "japanese", "korean",  "czech",     "hungarian", "polish",  "thai",    "romanian",
};

// The full-text and r-tree modules size their nodes from a query of the
// page size that they run on the same connection; an ignored query would
// answer no row and leave them with a node size of 0. Reading the page size
// changes nothing, so the query form (no value) is allowed; setting it is
// still ignored.
constexpr const char* kPageSizePragma = "page_size";

// SQL functions of the library that reach native code: the tokenizer
// function answers the address of a tokenizer and, given eight bytes,
// registers them as one that the next full-text table calls through; the
// extension loader calls an entry point of a library that the statement
// names. SQLite passes the function's registered name, but the comparison
// ignores case so that no spelling of the name can pass.
constexpr const char* kDeniedFunctions[] = {"fts3_tokenizer", "load_extension"};

bool isDeniedFunction(const char* name)
{
    if (name == nullptr)
        return false;
    for (const char* denied : kDeniedFunctions)
        if (strcasecmp(name, denied) == 0)
            return true;
    return false;
}

bool isAllowedPragma(const char* name, const char* value)
{
    for (const char* allowed : kAllowedPragmas)
        if (std::strcmp(name, allowed) == 0)
            return true;
    return value == nullptr && std::strcmp(name, kPageSizePragma) == 0;
}

} // namespace

int sqliteAuthorizer(void* /*argument*/, int action, const char* first, const char* second, const char* /*database*/,
                     const char* /*trigger*/)
{
    switch (action) {
    case SQLITE_PRAGMA:
        return first != nullptr && isAllowedPragma(first, second) ? SQLITE_OK : SQLITE_IGNORE;
    case SQLITE_ATTACH:
        // SQLite passes no name when the file is not a plain literal; such a
        // file cannot be shown to be ":memory:".
        return first != nullptr && std::strcmp(first, ":memory:") == 0 ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
        // The name is the second argument. SQLite asks at prepare for every
        // call the statement compiles, also those of the views and triggers
        // it expands.
        return isDeniedFunction(second) ? SQLITE_DENY : SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

int localeIndexOfCollation(const char* name)
{
    if (name == nullptr)
        return -1;
    int index = 0;
    for (const char* known : kCollationNames) {
        if (strcasecmp(name, known) == 0)
            return index;
        ++index;
    }
    return -1;
}

void collationNeeded(void* /*argument*/, sqlite3* connection, int /*textEncoding*/, const char* name)
{
    int index = localeIndexOfCollation(name);
    if (index < 0)
        return;
    void* collator = openLocaleCollator(index);
    if (collator == nullptr)
        return;
    // On failure SQLite has not taken the collator, so its destroy callback
    // will never run: delete it here.
    if (sqlite3_create_collation_v2(connection, name, SQLITE_UTF16, collator, collatorCompare, collatorDestroy) !=
        SQLITE_OK)
        deleteLocaleCollator(collator);
}

int collatorCompare(void* collator, int length1, const void* text1, int length2, const void* text2)
{
    int result = compareWithLocaleCollator(collator, static_cast<const uint16_t*>(text1), length1 / 2,
                                           static_cast<const uint16_t*>(text2), length2 / 2);
    switch (result) {
    case -2:
    case -1:
        return -1;
    case 1:
    case 2:
        return 1;
    default:
        return 0;
    }
}

void collatorDestroy(void* collator)
{
    deleteLocaleCollator(collator);
}
