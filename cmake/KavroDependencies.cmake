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
#                      (a cross build compiles them from the sources that
#                      libgtest-dev and libgmock-dev ship)
#   Kavro::pixman Kavro::yuv Kavro::cairo   the raster and canvas oracles and
#                      benchmark references;
#                      no library of the tree links them
#   PNG::PNG           the PNG files of tools/png
#   Freetype::Freetype the graphics library's outline stroker; the oracle of
#                      its outline and rasterizer tests
#   Kavro::harfbuzz    shaping of Indic and Thai sfnt faces with layout tables
#   KAVRO_HERSHEY_DIR  the Hershey stroke fonts the "sff4" converter reads
# Inputs of the test oracles:
#   KAVRO_FONT_DEJAVU_SANS, KAVRO_FONT_NANUM_GOTHIC, KAVRO_FONT_LATIN_MODERN
#                            the fonts of the rasterizer comparisons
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
if(CMAKE_CROSSCOMPILING)
  set(KAVRO_GOOGLETEST_SOURCE /usr/src/googletest)
  if(NOT EXISTS ${KAVRO_GOOGLETEST_SOURCE}/googlemock/CMakeLists.txt)
    kavro_require(FALSE "GoogleTest and GoogleMock sources (${KAVRO_GOOGLETEST_SOURCE})"
                  "libgtest-dev libgmock-dev")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KAVRO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own sources are not held to the tree's warning flags.
  foreach(target gtest gtest_main gmock gmock_main)
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -w)
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
else()
  find_package(GTest)
  kavro_require(GTest_FOUND "GoogleTest" "libgtest-dev")
  if(NOT TARGET GTest::gmock)
    kavro_require(FALSE "GoogleMock" libgmock-dev)
  endif()
endif()
# A host program, also in a cross build: the GPU kit's entries are generated.
find_package(Python3 COMPONENTS Interpreter)
kavro_require(Python3_Interpreter_FOUND "Python 3" python3)
if(KAVRO_GRAPHICS_ONLY)
  return()
endif()

find_path(KAVRO_PIXMAN_INCLUDE_DIR pixman.h PATH_SUFFIXES pixman-1)
find_library(KAVRO_PIXMAN_LIBRARY pixman-1)
if(NOT KAVRO_PIXMAN_INCLUDE_DIR OR NOT KAVRO_PIXMAN_LIBRARY)
  kavro_require(FALSE "pixman (pixman-1/pixman.h, libpixman-1)" libpixman-1-dev)
endif()
add_library(Kavro::pixman UNKNOWN IMPORTED)
set_target_properties(Kavro::pixman PROPERTIES IMPORTED_LOCATION ${KAVRO_PIXMAN_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${KAVRO_PIXMAN_INCLUDE_DIR})
find_path(KAVRO_CAIRO_INCLUDE_DIR cairo.h PATH_SUFFIXES cairo)
find_library(KAVRO_CAIRO_LIBRARY cairo)
if(NOT KAVRO_CAIRO_INCLUDE_DIR OR NOT KAVRO_CAIRO_LIBRARY)
  kavro_require(FALSE "cairo (cairo/cairo.h, libcairo)" libcairo2-dev)
endif()
add_library(Kavro::cairo UNKNOWN IMPORTED)
set_target_properties(Kavro::cairo PROPERTIES IMPORTED_LOCATION ${KAVRO_CAIRO_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${KAVRO_CAIRO_INCLUDE_DIR})
find_package(PNG)
if(NOT PNG_FOUND)
  kavro_require(FALSE "libpng (png.h, libpng16)" libpng-dev)
endif()
# libyuv ships no pkg-config file.
find_path(KAVRO_YUV_INCLUDE_DIR libyuv.h)
find_library(KAVRO_YUV_LIBRARY yuv)
if(NOT KAVRO_YUV_INCLUDE_DIR OR NOT KAVRO_YUV_LIBRARY)
  kavro_require(FALSE "libyuv (libyuv.h, libyuv)" libyuv-dev)
endif()
add_library(Kavro::yuv UNKNOWN IMPORTED)
set_target_properties(Kavro::yuv PROPERTIES IMPORTED_LOCATION ${KAVRO_YUV_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${KAVRO_YUV_INCLUDE_DIR})

find_package(Freetype)
kavro_require(FREETYPE_FOUND "FreeType 2 (ft2build.h, libfreetype)" libfreetype-dev)
find_path(KAVRO_HARFBUZZ_INCLUDE_DIR hb.h PATH_SUFFIXES harfbuzz)
find_library(KAVRO_HARFBUZZ_LIBRARY harfbuzz)
if(NOT KAVRO_HARFBUZZ_INCLUDE_DIR OR NOT KAVRO_HARFBUZZ_LIBRARY)
  kavro_require(FALSE "HarfBuzz (harfbuzz/hb.h, libharfbuzz)" libharfbuzz-dev)
endif()
add_library(Kavro::harfbuzz UNKNOWN IMPORTED)
set_target_properties(Kavro::harfbuzz PROPERTIES IMPORTED_LOCATION ${KAVRO_HARFBUZZ_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${KAVRO_HARFBUZZ_INCLUDE_DIR})
set(KAVRO_HERSHEY_DIR /usr/share/hershey-fonts)
if(NOT EXISTS ${KAVRO_HERSHEY_DIR}/rowmans.jhf)
  kavro_require(FALSE "${KAVRO_HERSHEY_DIR}/rowmans.jhf" hershey-fonts-data)
endif()
set(KAVRO_FONT_DEJAVU_SANS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(KAVRO_FONT_NANUM_GOTHIC /usr/share/fonts/truetype/nanum/NanumGothic.ttf)
set(KAVRO_FONT_LATIN_MODERN /usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf)
foreach(font DEJAVU_SANS:fonts-dejavu-core NANUM_GOTHIC:fonts-nanum LATIN_MODERN:fonts-lmodern)
  string(REPLACE ":" ";" font ${font})
  list(GET font 0 name)
  list(GET font 1 package)
  if(NOT EXISTS ${KAVRO_FONT_${name}})
    kavro_require(FALSE "${KAVRO_FONT_${name}}" ${package})
  endif()
endforeach()

find_package(SQLite3)
kavro_require(SQLite3_FOUND "SQLite 3 (sqlite3.h, libsqlite3)" libsqlite3-dev)
find_package(OpenSSL COMPONENTS Crypto)
kavro_require(OpenSSL_FOUND "OpenSSL's libcrypto" libssl-dev)
find_package(ICU COMPONENTS uc i18n)
kavro_require(ICU_FOUND "ICU (icu-uc, icu-i18n)" libicu-dev)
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
