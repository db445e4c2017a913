# Tests of the Unicode code against outside oracles: the UCD's own
# NormalizationTest.txt, ICU (test-only), Python's nameprep, and the check
# that the committed tables are what the generator makes.
set(text_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/test)

# NormalizationTest.txt ships compressed in unicode-data.
set(normalization_test_bz2 ${KAVRO_UNICODE_DATA_DIR}/NormalizationTest.txt.bz2)
set(normalization_test_txt ${CMAKE_CURRENT_BINARY_DIR}/NormalizationTest.txt)
add_custom_command(OUTPUT ${normalization_test_txt}
  COMMAND ${KAVRO_BZIP2} -dc ${normalization_test_bz2} > ${normalization_test_txt}
  DEPENDS ${normalization_test_bz2} VERBATIM)
add_custom_target(text_normalization_test_file DEPENDS ${normalization_test_txt})
kavro_add_test(NAME text_normalization_conformance
  SOURCES ${text_test_dir}/oracles/NormalizationConformance.cpp LIBS kavro_text LABELS text)
target_compile_definitions(text_normalization_conformance PRIVATE
  KAVRO_NORMALIZATION_TEST_DEFAULT="${normalization_test_txt}")
add_dependencies(text_normalization_conformance text_normalization_test_file)

kavro_add_test(NAME text_icu_oracle SOURCES ${text_test_dir}/oracles/IcuOracle.cpp
  LIBS kavro_text ICU::uc ICU::i18n LABELS text)

add_executable(text_stringprep_probe ${text_test_dir}/oracles/StringPrepProbe.cpp)
target_link_libraries(text_stringprep_probe PRIVATE kavro_text)
target_include_directories(text_stringprep_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME text_nameprep_oracle
  COMMAND ${Python3_EXECUTABLE} ${text_test_dir}/oracles/nameprep_oracle.py
          $<TARGET_FILE:text_stringprep_probe>)
set_tests_properties(text_nameprep_oracle PROPERTIES LABELS text TIMEOUT 120)
# Regenerates the tables in memory from the UCD of unicode-data and the
# committed, checksummed extract of the Unicode 5.2 property values, and
# fails when a committed file differs or an input is missing or altered.
add_test(NAME ucdgen_tables_current
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/ucdgen/ucdgen.py --check)
set_tests_properties(ucdgen_tables_current PROPERTIES LABELS text TIMEOUT 300)
