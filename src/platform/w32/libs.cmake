# Outside libraries behind the Win32 stand-ins: ICU for UTF-16, libpng for saving painted
# surfaces, libcrypto for random UUIDs and the lock-file names.
pkg_check_modules(W32_ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(W32_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(W32_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(plat_w32 PUBLIC PkgConfig::W32_ICU PkgConfig::W32_PNG PkgConfig::W32_CRYPTO)
