# Finds every third-party package Morvia uses; all come from Debian's archive.
find_package(Qt5 5.12 REQUIRED COMPONENTS Core Gui)
if(MORVIA_BUILD_GUI)
  find_package(Qt5 5.12 REQUIRED COMPONENTS Widgets)
  find_package(OpenGL REQUIRED)
endif()
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(tinyxml2 CONFIG REQUIRED)
find_package(assimp CONFIG REQUIRED)

# FreeImage ships neither a CMake config nor a pkg-config file.
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY NAMES freeimage FreeImage REQUIRED)
add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
set_target_properties(FreeImage::FreeImage PROPERTIES
  IMPORTED_LOCATION "${FREEIMAGE_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${FREEIMAGE_INCLUDE_DIR}")

if(MORVIA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  if(MORVIA_BUILD_GUI)
    find_package(Qt5 REQUIRED COMPONENTS Test)
  endif()
endif()
if(MORVIA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
