// The SQLite hooks installed on every connection the service opens: an
// authorizer that limits the pragmas, forbids attaching files from SQL and
// refuses the functions that reach native code, and a collation-needed hook
// that creates locale collations on demand.
#pragma once

#include <sqlite3.h>

int sqliteAuthorizer(void* argument, int action, const char* first, const char* second, const char* database,
                     const char* trigger);

// Registers the locale collation of that name (matched ignoring ASCII case)
// on the connection; an unknown name or a locale without collation data
// registers nothing, and SQLite then reports the missing collation.
void collationNeeded(void* argument, sqlite3* connection, int textEncoding, const char* name);

// The compare and destroy callbacks of a locale collation; the argument is
// the collator. Lengths are in bytes of UTF-16 text.
int collatorCompare(void* collator, int length1, const void* text1, int length2, const void* text2);
void collatorDestroy(void* collator);

// The locale index of a collation name (ignoring ASCII case), or -1.
int localeIndexOfCollation(const char* name);
