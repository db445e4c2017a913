# Collation tests beyond the plain text tests: the ICU oracle (ICU is a test
# oracle only, never linked into the library) and the check that the
# committed "coll" blocks are what tools/collgen makes from its inputs.
# ICU's primary-strength collator as the oracle test and the collation
# benchmarks open it (oracles/IcuCollator.h).
add_library(kavro_icu_collator INTERFACE)
target_include_directories(kavro_icu_collator INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kavro_icu_collator INTERFACE ICU::uc ICU::i18n)

kavro_add_test(NAME text_CollatorIcuOracle
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/CollatorIcuOracle.cpp
               LIBS kavro_text kavro_icu_collator LABELS text)

# Fails when a committed block differs or an input is missing.
add_test(NAME text_collgen_regenerate
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../../tools/collgen/collgen.py
                 --check ${CMAKE_CURRENT_LIST_DIR}/../data --quiet)
set_tests_properties(text_collgen_regenerate PROPERTIES LABELS text)
