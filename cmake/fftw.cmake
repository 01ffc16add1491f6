# FFTW3, the library behind the FFT plan.
#
# Defines the imported target FFTW3::fftw3_static.
pkg_check_modules(FFTW3 REQUIRED fftw3)
# FFTW is linked from its static archive (position-independent in Debian's build): the model
# library then carries a private copy, hidden with the archives' other names, needs no FFTW at
# load time and never shares a planner with the host or with another library in it.
find_library(FFTW3_STATIC_LIBRARY NAMES libfftw3.a HINTS ${FFTW3_LIBRARY_DIRS} REQUIRED)
find_path(FFTW3_INCLUDE_DIR fftw3.h HINTS ${FFTW3_INCLUDE_DIRS} REQUIRED)
add_library(FFTW3::fftw3_static STATIC IMPORTED)
set_target_properties(FFTW3::fftw3_static PROPERTIES
    IMPORTED_LOCATION "${FFTW3_STATIC_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FFTW3_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES m)
