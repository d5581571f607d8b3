# A Debian package of the installed tree (cmake/install-rules.cmake):
#
#   cmake --preset package && cmake --build --preset package
#   cpack --config build/package/CPackConfig.cmake -B build/package/deb
#
# gives dots_<version>_<arch>.deb with /usr/bin/dotsout, /usr/bin/dotsin,
# their manual pages and /usr/share/doc/dots/, and, where the GdkPixbuf
# loader is built (desktop/), dots-pixbuf-loader_<version>_<arch>.deb with
# the loader module, the MIME file, the thumbnailer entry and
# /usr/share/doc/dots-pixbuf-loader/, and dots-filters_<version>_<arch>.deb
# with bidtopbm, pbmtobid, their pages, ImageMagick's delegate and magic
# entries under /usr/share/ImageMagick-6/ and its coder module bid.so (with
# bid.la) in ImageMagick's coder folder. Each package is one install
# component: "programs" (every install rule that names none),
# "pixbuf_loader" and "filters".
# .ci/package.sh builds them and checks them, lintian --pedantic included.
#
# The loader package has no maintainer scripts: the triggers of Debian's
# GdkPixbuf library (on its module folder) and of shared-mime-info (on
# /usr/share/mime/packages) rebuild the loader cache and the MIME database
# when it is installed or removed.
#
# The package holds what Debian policy asks of it beyond the installed tree,
# and the tree that cmake --install writes stays as it is: the step in
# cmake/deb-staging.cmake, run by CPack on its staging folder before the
# .deb is made, strips the programs (.comment and .note too), compresses the
# manual pages and adds the copyright file and the changelog.

set(DOTS_PACKAGE_MAINTAINER
    "dots maintainers <maintainers@dots.invalid>"
    CACHE STRING "Maintainer field of the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dots)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DOTS_PACKAGE_MAINTAINER})
# Each package's description starts with its own synopsis line. CPackDeb
# puts CPACK_PACKAGE_DESCRIPTION_SUMMARY in front of every component's
# description unless it is CPack's default text, which therefore stands
# here and appears nowhere.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The synopsis, then one paragraph a line of at most 80 columns: CPack
# indents each line by one space and writes an empty one as " .".
string(JOIN "\n" CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "convert BID bit images to monochrome BMP files and back"
    "dotsout turns a BID file (Bit Image Data: a 32-byte text header, then"
    "top-down rows of bits, a set bit black) into a 1-bit, two-colour BMP"
    "file that common image programs open; dotsin turns such a BMP file,"
    "as dotsout or other image programs write it, back into a BID file."
    ""
    "Each program takes the name of one file and writes the other format"
    "beside it. Both stream one pixel row at a time, whatever the size of"
    "the picture, and report a refused or failed conversion by one message"
    "and exit status 1, leaving no partial output behind.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# One package a component; the programs' package keeps the name dots.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_DEBIAN_PACKAGE_SOURCE dots)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME dots)
if(TARGET dots_pixbuf_loader)
    list(APPEND CPACK_COMPONENTS_ALL pixbuf_loader)
    set(CPACK_DEBIAN_PIXBUF_LOADER_PACKAGE_NAME dots-pixbuf-loader)
    set(CPACK_DEBIAN_PIXBUF_LOADER_PACKAGE_SECTION graphics)
    # The thumbnailer entry runs gdk-pixbuf-thumbnailer.
    set(CPACK_DEBIAN_PIXBUF_LOADER_PACKAGE_RECOMMENDS "libgdk-pixbuf2.0-bin, shared-mime-info")
    string(JOIN "\n" CPACK_DEBIAN_PIXBUF_LOADER_DESCRIPTION
        "show BID bit images in image viewers and file managers"
        "A GdkPixbuf loader module for BID files (Bit Image Data: a 32-byte text"
        "header, then top-down rows of bits, a set bit black), the image/x-bid"
        "MIME type and a thumbnailer entry: GTK image viewers open BID files,"
        "and file managers show their thumbnails, without converting them first."
        ""
        "The loader reads a picture as it arrives and reduces it while reading"
        "when a smaller size is asked for, so that a thumbnail of a large picture"
        "never holds the picture at full size. It opens exactly the files that"
        "dotsout (package dots) converts.")
endif()

# The filters and the ImageMagick entries (component filters).
if(DOTS_FILTER_INSTALLED_FILES)
    list(APPEND CPACK_COMPONENTS_ALL filters)
    set(CPACK_DEBIAN_FILTERS_PACKAGE_NAME dots-filters)
    set(CPACK_DEBIAN_FILTERS_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_FILTERS_PACKAGE_SUGGESTS "netpbm, imagemagick")
    string(JOIN "\n" CPACK_DEBIAN_FILTERS_DESCRIPTION
        "BID bit images in netpbm pipelines and ImageMagick"
        "bidtopbm turns a BID file (Bit Image Data: a 32-byte text header, then"
        "top-down rows of bits, a set bit black) into a PBM image, and pbmtobid"
        "turns a PBM image back into a BID file: filters in the netpbm manner,"
        "from a file or standard input to standard output, one row at a time."
        ""
        "A coder module and delegate entries for ImageMagick 6, so that convert"
        "and the other ImageMagick programs read BID files (through bidtopbm),"
        "write them as they write their own formats, and know a BID file by its"
        "content whatever its name.")
endif()

# One package for each Qt plugin (qt/), named as Debian names Qt's image
# format plugins (qt5-image-formats-plugins, qt6-image-formats-plugin-pdf):
# qt5-image-formats-plugin-bid and qt6-image-formats-plugin-bid. The MIME
# type image/x-bid, by which KDE's programs know a BID file, comes from
# dots-pixbuf-loader, which each depends on.
foreach(major IN LISTS DOTS_QT_VERSIONS)
    set(component QT${major}_PLUGIN)
    list(APPEND CPACK_COMPONENTS_ALL qt${major}_plugin)
    set(CPACK_DEBIAN_${component}_PACKAGE_NAME qt${major}-image-formats-plugin-bid)
    set(CPACK_DEBIAN_${component}_PACKAGE_SECTION graphics)
    if(TARGET dots_pixbuf_loader)
        set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "dots-pixbuf-loader (= ${PROJECT_VERSION})")
    endif()
    string(JOIN "\n" CPACK_DEBIAN_${component}_DESCRIPTION
        "Qt ${major} image format plugin for BID bit images"
        "An image format plugin for Qt ${major} that reads and writes BID files (Bit"
        "Image Data: a 32-byte text header, then top-down rows of bits, a set bit"
        "black): every program that reads pictures through QImageReader opens"
        "them, KDE's Gwenview and Dolphin's thumbnails among them."
        ""
        "It opens exactly the files that dotsout (package dots) converts, reduces"
        "a picture while reading when a smaller size is asked for, so that a"
        "thumbnail of a large picture never holds it at full size, and writes any"
        "picture as BID, black where it is dark.")
endforeach()

# The Python package (python/), as Debian's python3-* packages are made
# with dh-python: the files under /usr/lib/python3/dist-packages, Depends
# as ${python3:Depends} gives it for an extension built for one Python
# version (python3 (<< X.Y+1), python3 (>= X.Y~), python3:any; .ci/
# python_package.sh compares it with dh_python3's), and the maintainer
# scripts that dh_python3 writes, which byte-compile the package's Python
# files when it is installed and remove them again before it is removed.
if(TARGET dots_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-dots)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    string(REPLACE "." ";" dots_python_parts "${DOTS_PYTHON_VERSION}")
    list(GET dots_python_parts 0 dots_python_major)
    list(GET dots_python_parts 1 dots_python_minor)
    math(EXPR dots_python_next "${dots_python_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (<< ${dots_python_major}.${dots_python_next}), python3 (>= ${DOTS_PYTHON_VERSION}~), python3:any")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pil")
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE dots_deb_architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(script postinst prerm)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/python3-dots.${script}.in
                       ${PROJECT_BINARY_DIR}/packaging/python3-dots/${script} @ONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
        ${PROJECT_BINARY_DIR}/packaging/python3-dots/postinst
        ${PROJECT_BINARY_DIR}/packaging/python3-dots/prerm)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    string(JOIN "\n" CPACK_DEBIAN_PYTHON_DESCRIPTION
        "BID bit images in Python and Pillow"
        "The Python module dots converts BID files (Bit Image Data: a 32-byte text"
        "header, then top-down rows of bits, a set bit black) to monochrome BMP"
        "files and back in the calling process, byte for byte as dotsout and"
        "dotsin (package dots) do, from bytes to bytes or on files with the"
        "programs' whole run; threads convert side by side."
        ""
        "Importing dots.pillow registers BID with Pillow (python3-pil), so that"
        "Image.open reads BID files and Image.save writes them.")
endif()

# The GIMP 2.10 plug-in (gimp/), named as Debian names GIMP's plug-in
# packages (gimp-plugin-registry, gimp-gmic): gimp-plugin-bid.
if(TARGET dots_gimp_plugin)
    list(APPEND CPACK_COMPONENTS_ALL gimp_plugin)
    set(CPACK_DEBIAN_GIMP_PLUGIN_PACKAGE_NAME gimp-plugin-bid)
    set(CPACK_DEBIAN_GIMP_PLUGIN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_GIMP_PLUGIN_PACKAGE_DEPENDS "gimp (>= 2.10)")
    set(CPACK_DEBIAN_GIMP_PLUGIN_PACKAGE_ENHANCES "gimp")
    string(JOIN "\n" CPACK_DEBIAN_GIMP_PLUGIN_DESCRIPTION
        "GIMP plug-in for BID bit images"
        "A file plug-in for GIMP 2.10 that opens BID files (Bit Image Data: a"
        "32-byte text header, then top-down rows of bits, a set bit black) as"
        "indexed white and black images, and exports any picture as BID, black"
        "where its grey is below the middle."
        ""
        "It opens exactly the files that dotsout (package dots) converts, found"
        "by their extension, MIME type or content.")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DOTS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the binaries themselves where
# dpkg-shlibdeps (package dpkg-dev) is there to read them; otherwise the C
# and C++ runtimes are named, which covers both ways of linking.
find_program(DOTS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DOTS_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# The staging step: cmake/deb-staging.cmake reads these CPACK_DOTS_*
# variables from the CPack configuration.
find_program(DOTS_GZIP gzip)
set(CPACK_STRIP_FILES OFF)  # stripped by the staging step, .comment included
set(CPACK_DOTS_STRIP "${CMAKE_STRIP}")
set(CPACK_DOTS_GZIP "${DOTS_GZIP}")
set(CPACK_DOTS_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_DOTS_PROGRAMS dotsout dotsin)
set(CPACK_DOTS_FILTERS bidtopbm pbmtobid)
if(DOTS_IMAGEMAGICK_CODER_DESTINATION)
    set(CPACK_DOTS_IMAGEMAGICK_CODER "${DOTS_IMAGEMAGICK_CODER_DESTINATION}/bid.so")
endif()
set(CPACK_DOTS_PIXBUF_MODULE "${DOTS_PIXBUF_MODULE_DESTINATION}/libpixbufloader-bid.so")
set(CPACK_DOTS_QT_VERSIONS "${DOTS_QT_VERSIONS}")
foreach(major IN LISTS DOTS_QT_VERSIONS)
    set(CPACK_DOTS_QT${major}_PLUGIN "${DOTS_QT${major}_PLUGIN_DESTINATION}/dots_bid.so")
endforeach()
set(CPACK_DOTS_PYTHON_MODULE "${DOTS_PYTHON_DESTINATION}/dots/_dots${DOTS_PYTHON_MODULE_EXTENSION}")
set(CPACK_DOTS_GIMP_PLUGIN "${DOTS_GIMP_PLUGIN_DESTINATION}/file-bid")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-staging.cmake)

include(CPack)
