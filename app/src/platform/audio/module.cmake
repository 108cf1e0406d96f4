# Microphone capture straight from the sound server (libpulse's asynchronous
# API; PulseAudio or PipeWire's pulse server). No Qt here.
pkg_check_modules(GK_LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(gk_platform_audio PUBLIC PkgConfig::GK_LIBPULSE)
