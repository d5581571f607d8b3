# Puts the page together from web/page/ and the two links of the module:
#   SINGLE_OUT    one self-contained HTML file: the style, the page's script
#                 and the worker's source (module with its wasm, the ZIP
#                 writer, worker.js) inside it; the worker starts from a blob
#   SITE/         index.html with the same parts as files beside it, the
#                 served module (SERVED_MODULE, dots.js with dots.wasm
#                 beside it) as dots-<hash>.js and dots-<hash>.wasm, the
#                 hash that of both halves (worker.js names them), the
#                 manifest, the icon and the service worker, whose cache
#                 name carries a hash of them all
# Usage: cmake -DPAGE=web/page -DSINGLE_MODULE=dots-single.js
#              -DSERVED_MODULE=parts/dots.js -DSINGLE_OUT=dots.html
#              -DSITE=site -DVERSION=1.0.0 -P make_page.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable PAGE SINGLE_MODULE SERVED_MODULE SINGLE_OUT SITE VERSION)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "make_page.cmake: ${variable} is not set")
    endif()
endforeach()

file(READ ${PAGE}/index.html template)
file(READ ${PAGE}/style.css style)
file(READ ${PAGE}/app.js app)
file(READ ${PAGE}/zip.js zip)
file(READ ${PAGE}/png.js png)
file(READ ${PAGE}/worker.js worker_template)
# The single file's worker has its module in the same script.
string(REPLACE "@MODULE@" "" worker "${worker_template}")
file(READ ${SINGLE_MODULE} module)

# Inside a <script> element, its text must not hold the end tag.
foreach(part app zip png worker module)
    string(TOLOWER "${${part}}" lower)
    string(FIND "${lower}" "</script" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "make_page.cmake: the ${part} script holds \"</script\", which would end it early")
    endif()
endforeach()

# The template with its head and scripts filled in, written to `out`.
function(write_page out head scripts)
    string(REPLACE "<!-- head -->" "${head}" page "${template}")
    string(REPLACE "<!-- scripts -->" "${scripts}" page "${page}")
    string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
    file(WRITE ${out} "${page}")
endfunction()

# One file: everything inline, no manifest and no service worker, which a
# page opened from disk cannot have.
write_page(${SINGLE_OUT} "<style>\n${style}</style>"
    "<script type=\"text/plain\" id=\"dots-worker-source\">\n${module}\n${zip}\n${worker}</script>\n<script>\n${zip}\n${png}\n${app}</script>")

# The folder for serving. The module's halves are named by their hash:
# a page's worker asks for the names of its own build, and one build's
# dots.js never meets another's dots.wasm.
foreach(name style.css app.js zip.js png.js manifest.webmanifest icon.svg)
    configure_file(${PAGE}/${name} ${SITE}/${name} COPYONLY)
endforeach()
get_filename_component(served_folder ${SERVED_MODULE} DIRECTORY)
file(SHA256 ${SERVED_MODULE} js_hash)
file(SHA256 ${served_folder}/dots.wasm wasm_hash)
string(SHA256 module_hash "${js_hash} ${wasm_hash}")
string(SUBSTRING "${module_hash}" 0 16 module_hash)
set(served_name dots-${module_hash})
file(GLOB stale ${SITE}/dots-*.js ${SITE}/dots-*.wasm ${SITE}/dots.js ${SITE}/dots.wasm)
foreach(file IN LISTS stale)
    get_filename_component(name ${file} NAME)
    if(NOT name STREQUAL "${served_name}.js" AND NOT name STREQUAL "${served_name}.wasm")
        file(REMOVE ${file})
    endif()
endforeach()
configure_file(${SERVED_MODULE} ${SITE}/${served_name}.js COPYONLY)
configure_file(${served_folder}/dots.wasm ${SITE}/${served_name}.wasm COPYONLY)
string(REPLACE "@MODULE@" "${served_name}" served_worker "${worker_template}")
file(WRITE ${SITE}/worker.js "${served_worker}")
write_page(${SITE}/index.html
    "<link rel=\"stylesheet\" href=\"style.css\">\n<link rel=\"manifest\" href=\"manifest.webmanifest\">\n<link rel=\"icon\" href=\"icon.svg\" type=\"image/svg+xml\">"
    "<script src=\"zip.js\"></script>\n<script src=\"png.js\"></script>\n<script src=\"app.js\"></script>")

# The service worker's cache is named after what it holds, so that a new
# page replaces the old one's cache.
set(cached index.html style.css app.js zip.js png.js worker.js ${served_name}.js ${served_name}.wasm manifest.webmanifest icon.svg)
set(contents "")
foreach(name IN LISTS cached)
    file(SHA256 ${SITE}/${name} hash)
    string(APPEND contents "${name} ${hash}\n")
endforeach()
string(SHA256 hash "${contents}")
string(SUBSTRING "${hash}" 0 16 hash)
list(TRANSFORM cached PREPEND "'./")
list(TRANSFORM cached APPEND "'")
list(JOIN cached ", " files)
file(READ ${PAGE}/sw.js sw)
string(REPLACE "@CACHE@" "dots-${VERSION}-${hash}" sw "${sw}")
string(REPLACE "@FILES@" "${files}" sw "${sw}")
file(WRITE ${SITE}/sw.js "${sw}")
