# Collation tests beyond the plain text tests: the ICU oracle (ICU is a test
# oracle only, never linked into the library) and the check that the
# committed "coll" blocks are what tools/collgen makes from its inputs.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(KAVRO_COLLATE_ICU QUIET IMPORTED_TARGET icu-uc icu-i18n)
endif()
if(KAVRO_COLLATE_ICU_FOUND)
  kavro_add_test(NAME text_CollatorIcuOracle
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/CollatorIcuOracle.cpp
                 LIBS kavro_text PkgConfig::KAVRO_COLLATE_ICU LABELS text)
endif()

# Skips (exit 77) only when the generator's inputs are not installed.
find_package(Python3 QUIET COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME text_collgen_regenerate
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../../tools/collgen/collgen.py
                   --check ${CMAKE_CURRENT_LIST_DIR}/../data --quiet)
  set_tests_properties(text_collgen_regenerate PROPERTIES SKIP_RETURN_CODE 77 LABELS text)
endif()
