# Tests of the Unicode code against outside oracles: the UCD's own
# NormalizationTest.txt, ICU (Debian libicu-dev, test-only), Python's nameprep,
# and the check that the committed tables are what the generator makes.
set(text_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/test)

# NormalizationTest.txt ships compressed in unicode-data.
set(normalization_test_bz2 /usr/share/unicode/NormalizationTest.txt.bz2)
set(normalization_test_txt ${CMAKE_CURRENT_BINARY_DIR}/NormalizationTest.txt)
find_program(BZIP2_PROGRAM bzip2)
if(EXISTS ${normalization_test_bz2} AND BZIP2_PROGRAM)
  add_custom_command(OUTPUT ${normalization_test_txt}
    COMMAND ${BZIP2_PROGRAM} -dc ${normalization_test_bz2} > ${normalization_test_txt}
    DEPENDS ${normalization_test_bz2} VERBATIM)
  add_custom_target(text_normalization_test_file DEPENDS ${normalization_test_txt})
elseif(EXISTS /usr/share/unicode/NormalizationTest.txt)
  set(normalization_test_txt /usr/share/unicode/NormalizationTest.txt)
endif()
kavro_add_test(NAME text_normalization_conformance
  SOURCES ${text_test_dir}/oracles/NormalizationConformance.cpp LIBS kavro_text LABELS text)
target_compile_definitions(text_normalization_conformance PRIVATE
  KAVRO_NORMALIZATION_TEST_DEFAULT="${normalization_test_txt}")
if(TARGET text_normalization_test_file)
  add_dependencies(text_normalization_conformance text_normalization_test_file)
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(KAVRO_ICU QUIET IMPORTED_TARGET icu-uc icu-i18n)
endif()
if(KAVRO_ICU_FOUND)
  kavro_add_test(NAME text_icu_oracle SOURCES ${text_test_dir}/oracles/IcuOracle.cpp
    LIBS kavro_text PkgConfig::KAVRO_ICU LABELS text)
endif()

find_package(Python3 COMPONENTS Interpreter QUIET)
add_executable(text_stringprep_probe ${text_test_dir}/oracles/StringPrepProbe.cpp)
target_link_libraries(text_stringprep_probe PRIVATE kavro_text)
if(Python3_Interpreter_FOUND)
  add_test(NAME text_nameprep_oracle
    COMMAND ${Python3_EXECUTABLE} ${text_test_dir}/oracles/nameprep_oracle.py
            $<TARGET_FILE:text_stringprep_probe>)
  set_tests_properties(text_nameprep_oracle PROPERTIES LABELS text TIMEOUT 120)
  # Regenerates the tables in memory and fails when a committed file differs;
  # skipped (77) only when an input (unicode-data, the npm package) is missing.
  add_test(NAME ucdgen_tables_current
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/../tools/ucdgen/ucdgen.py --check)
  set_tests_properties(ucdgen_tables_current PROPERTIES LABELS text SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
