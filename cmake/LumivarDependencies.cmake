# Every outside library comes from a Debian package installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(glm REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(OpenCL REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)

if(LUMIVAR_TESTS OR LUMIVAR_BENCH)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(LUMIVAR_BENCH)
  find_package(benchmark REQUIRED)
endif()

# CUDA is optional: only its headers (the driver's function types in cudaTypedefs.h among them) and
# NVRTC's half-precision headers are used at build time; the driver and NVRTC are loaded at run time.
find_path(LUMIVAR_CUDA_INCLUDE_DIR cuda.h nvrtc.h
  HINTS $ENV{CUDA_HOME}/include /usr/local/cuda/include NO_DEFAULT_PATH)
if(LUMIVAR_CUDA_INCLUDE_DIR AND EXISTS ${LUMIVAR_CUDA_INCLUDE_DIR}/nvrtc.h
   AND EXISTS ${LUMIVAR_CUDA_INCLUDE_DIR}/cudaTypedefs.h)
  set(LUMIVAR_HAVE_CUDA ON)
  get_filename_component(LUMIVAR_CUDA_ROOT ${LUMIVAR_CUDA_INCLUDE_DIR} DIRECTORY)
  message(STATUS "Lumivar: CUDA toolkit headers at ${LUMIVAR_CUDA_INCLUDE_DIR}")
else()
  set(LUMIVAR_HAVE_CUDA OFF)
  message(STATUS "Lumivar: no CUDA toolkit, the CUDA backend is left out")
endif()

# DCMTK's IJG 12-bit JPEG codec decodes 12-bit DCT segments of DNG frames (libjpeg-turbo here is 8-bit only).
find_path(LUMIVAR_DCMTK_INCLUDE_DIR dcmtk/dcmjpeg/djdijg12.h REQUIRED)
foreach(lib dcmjpeg ijg12 dcmimgle dcmdata oflog ofstd)
  find_library(LUMIVAR_DCMTK_${lib} ${lib} REQUIRED)
  list(APPEND LUMIVAR_DCMTK_LIBRARIES ${LUMIVAR_DCMTK_${lib}})
endforeach()
add_library(lumivar_dcmtk_jpeg INTERFACE)
target_include_directories(lumivar_dcmtk_jpeg SYSTEM INTERFACE ${LUMIVAR_DCMTK_INCLUDE_DIR})
target_link_libraries(lumivar_dcmtk_jpeg INTERFACE ${LUMIVAR_DCMTK_LIBRARIES})
