# The outside packages of the tree, found once for every target that needs
# them. Each is required: a missing one stops the configure step with the
# Debian package to install (deps/install.sh installs them all).
#
# Imported targets:
#   SQLite::SQLite3    the system's SQLite (velm's database engine)
#   OpenSSL::Crypto    AES of the keyed files
#   ICU::uc ICU::i18n  reference of the text oracles and benchmarks; no
#                      library of the tree links it
#   GTest::gtest GTest::gtest_main GTest::gmock, Threads::Threads
# Inputs of the test oracles:
#   Python3_EXECUTABLE       the nameprep oracle and the table generators' checks
#   KAVRO_BZIP2              unpacks NormalizationTest.txt
#   KAVRO_UNICODE_DATA_DIR   the UCD of unicode-data
#   KAVRO_CLDR_COLLATION_DIR CLDR's collation rules of unicode-cldr-core

function(kavro_require found what debian_package)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found: install the Debian package ${debian_package} "
                        "(./deps/install.sh installs every package the build and the tests need)")
  endif()
endfunction()

find_package(Threads)
kavro_require(Threads_FOUND "POSIX threads" libc6-dev)
find_package(GTest)
kavro_require(GTest_FOUND "GoogleTest" "libgtest-dev")
if(NOT TARGET GTest::gmock)
  kavro_require(FALSE "GoogleMock" libgmock-dev)
endif()
find_package(SQLite3)
kavro_require(SQLite3_FOUND "SQLite 3 (sqlite3.h, libsqlite3)" libsqlite3-dev)
find_package(OpenSSL COMPONENTS Crypto)
kavro_require(OpenSSL_FOUND "OpenSSL's libcrypto" libssl-dev)
find_package(ICU COMPONENTS uc i18n)
kavro_require(ICU_FOUND "ICU (icu-uc, icu-i18n)" libicu-dev)
find_package(Python3 COMPONENTS Interpreter)
kavro_require(Python3_Interpreter_FOUND "Python 3" python3)
find_program(KAVRO_BZIP2 bzip2)
kavro_require(KAVRO_BZIP2 "bzip2" bzip2)

set(KAVRO_UNICODE_DATA_DIR /usr/share/unicode)
foreach(file UnicodeData.txt DerivedAge.txt CompositionExclusions.txt SpecialCasing.txt
             HangulSyllableType.txt allkeys.txt NormalizationTest.txt.bz2)
  if(NOT EXISTS ${KAVRO_UNICODE_DATA_DIR}/${file})
    kavro_require(FALSE "${KAVRO_UNICODE_DATA_DIR}/${file}" unicode-data)
  endif()
endforeach()
set(KAVRO_CLDR_COLLATION_DIR ${KAVRO_UNICODE_DATA_DIR}/cldr/common/collation)
if(NOT EXISTS ${KAVRO_CLDR_COLLATION_DIR}/root.xml)
  kavro_require(FALSE "CLDR collation rules (${KAVRO_CLDR_COLLATION_DIR})" unicode-cldr-core)
endif()
