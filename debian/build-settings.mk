# How velkd is configured and compiled for the packages: debian/rules
# includes this file, and the benchmark (bench/package-build.sh) builds the
# tool with the same flags and options, with directories of its own, so
# that what it measures is what the packages ship.

# Fortify, stack protector, relro and bindnow on every object; assertions
# off as in a release build.  dpkg-buildflags alone sets the optimisation:
# -O2, or -O0 under DEB_BUILD_OPTIONS=noopt.
export DEB_BUILD_MAINT_OPTIONS = hardening=+all
export DEB_CPPFLAGS_MAINT_APPEND = -DNDEBUG

# The options of CMake's that shape the binaries.  No optimising build type
# of CMake's adds to the flags.  The reference daemon's jar belongs to the
# test suite, not to a package: no JDK is looked for, even when one is
# installed.  velkd loads the libstdc++ and libgcc_s that Debian ships, so
# that their updates reach it (debian/README.source says what it costs).
velkd_cmake_options = \
	-DCMAKE_BUILD_TYPE=None \
	-DCMAKE_DISABLE_FIND_PACKAGE_Java=ON \
	-DVELK_STATIC_CXX_RUNTIME=OFF

# The daemon's directories and its unit's name, as the packages lay them
# out (packaging/installation.conf, whose lines are make variables too).
include $(dir $(lastword $(MAKEFILE_LIST)))../packaging/installation.conf
velkd_cmake_dirs = \
	-DVELK_INSTALL_DIR=$(VELK_INSTALL_DIR) \
	-DVELK_LIBRARY_DIR=$(VELK_LIBRARY_DIR) \
	-DVELK_PROPERTIES_DIR=$(VELK_PROPERTIES_DIR) \
	-DVELK_SYSTEMD_UNIT=$(VELK_SYSTEMD_UNIT)

# The tests that run at build time: those that need no root, no Kerberos
# realm, no systemd and no JDK (scripts/package-check.sh runs them again,
# many times, in the package's build tree).
velkd_build_time_tests = -L "unit|package" -LE "systemd|integration"
