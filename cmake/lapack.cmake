# The reference LAPACK and BLAS, linked from the static archives of Debian's reference packages
# (liblapack-dev, libblas-dev) by their own paths. The alternatives links (liblapack.so,
# libblas.so and the .a links beside them) may name another implementation, such as a threaded
# OpenBLAS, and the libraries must start no threads in their host. Both archives are
# position-independent, so they go into the model libraries as they stand; the Fortran runtime
# they call comes from gfortran's shared library (its static archive is not position-independent).
# The library provides its own returning xerbla_, which takes the place of the archives' one.
#
# Defines the imported target korvex::lapack: LAPACK, then BLAS, then libgfortran and libm.
set(_korvex_multiarch "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
find_file(KORVEX_LAPACK_ARCHIVE NAMES liblapack_pic.a PATHS "${_korvex_multiarch}" NO_DEFAULT_PATH)
find_file(KORVEX_BLAS_ARCHIVE NAMES libblas.a PATHS "${_korvex_multiarch}/blas" NO_DEFAULT_PATH)
find_library(KORVEX_GFORTRAN_LIBRARY NAMES libgfortran.so.5 gfortran)
foreach(found KORVEX_LAPACK_ARCHIVE KORVEX_BLAS_ARCHIVE KORVEX_GFORTRAN_LIBRARY)
  if(NOT ${found})
    message(FATAL_ERROR "${found} not found: install liblapack-dev, libblas-dev and gfortran")
  endif()
endforeach()

add_library(korvex_blas_ref STATIC IMPORTED)
set_target_properties(korvex_blas_ref PROPERTIES
    IMPORTED_LOCATION "${KORVEX_BLAS_ARCHIVE}"
    INTERFACE_LINK_LIBRARIES "${KORVEX_GFORTRAN_LIBRARY};m")
add_library(korvex::lapack STATIC IMPORTED)
set_target_properties(korvex::lapack PROPERTIES
    IMPORTED_LOCATION "${KORVEX_LAPACK_ARCHIVE}"
    INTERFACE_LINK_LIBRARIES korvex_blas_ref)
