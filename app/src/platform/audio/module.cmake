# Microphone capture on Qt Multimedia (QAudioSource over PulseAudio); the
# sound server itself is asked only for its default input.
pkg_check_modules(GK_LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(gk_platform_audio PUBLIC Qt6::Core Qt6::Multimedia PRIVATE PkgConfig::GK_LIBPULSE)
