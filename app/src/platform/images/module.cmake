# Image decoding: Qt's image readers (with the image-format plugins), OpenEXR,
# and the header-only stb_image and libqoi.
find_package(OpenEXR REQUIRED)
target_link_libraries(gk_platform_images PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets OpenEXR::OpenEXR)
