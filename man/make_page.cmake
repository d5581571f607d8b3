# Puts one manual page together from its template (man/NAME.1.in) and the
# text that it shares with the other program's page.
#
# The template is a page whose head, the comment lines before .TH, gives
# the page's own values:
#
#   .\" @value NAME TEXT     NAME stands for TEXT wherever @NAME@ stands;
#   .\" @begin NAME          the lines up to .\" @end stand for a line that
#   ...                      holds @NAME@ alone (none: the line goes);
#   .\" @end
#
# and whose body holds, where a shared file's text goes, a line
#
#   .\" @include FILE        FILE, from the template's folder.
#
# The head stays out of the page; a placeholder without a value fails.
# Usage: cmake -DTEMPLATE=man/dotsout.1.in -DOUTPUT=PAGE -P man/make_page.cmake
if(NOT TEMPLATE OR NOT OUTPUT)
    message(FATAL_ERROR "usage: cmake -DTEMPLATE=NAME.1.in -DOUTPUT=PAGE -P make_page.cmake")
endif()
get_filename_component(folder "${TEMPLATE}" DIRECTORY)
get_filename_component(template_name "${TEMPLATE}" NAME)
file(READ "${TEMPLATE}" text)

if(text MATCHES "^\\.TH ")
    set(at 0)
else()
    string(FIND "${text}" "\n.TH " at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${template_name}: no .TH line")
    endif()
    math(EXPR at "${at} + 1")
endif()
string(SUBSTRING "${text}" 0 ${at} head)
string(SUBSTRING "${text}" ${at} -1 page)

# The head, one line at a time (not as a CMake list: the text holds
# semicolons).
set(names "")
set(block "")
while(NOT head STREQUAL "")
    string(FIND "${head}" "\n" end)
    string(SUBSTRING "${head}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${head}" ${end} -1 head)
    if(NOT block STREQUAL "")
        if(line STREQUAL ".\\\" @end")
            set(block "")
        else()
            string(APPEND value_${block} "${line}\n")
        endif()
    elseif(line MATCHES "^\\.\\\\\" @value ([A-Z_]+) (.+)$")
        set(value_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
        list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^\\.\\\\\" @begin ([A-Z_]+)$")
        set(block ${CMAKE_MATCH_1})
        set(value_${block} "")
        set(is_block_${block} TRUE)
        list(APPEND names ${block})
    elseif(line MATCHES "^\\.\\\\\" @")
        message(FATAL_ERROR "${template_name}: unknown directive: ${line}")
    elseif(NOT line MATCHES "^\\.\\\\\"")
        message(FATAL_ERROR "${template_name}: a line before .TH that is no comment: ${line}")
    endif()
endwhile()
if(NOT block STREQUAL "")
    message(FATAL_ERROR "${template_name}: @begin ${block} has no @end")
endif()

# The shared files, in their places.
set(sources "${template_name}")
while(page MATCHES "\n\\.\\\\\" @include ([^\n]+)\n")
    set(name "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${folder}/${name}")
        message(FATAL_ERROR "${template_name}: no ${name} to include")
    endif()
    file(READ "${folder}/${name}" shared)
    string(REPLACE "\n.\\\" @include ${name}\n" "\n${shared}" page "${page}")
    string(APPEND sources ", ${name}")
endwhile()

foreach(name IN LISTS names)
    if(is_block_${name})
        string(REPLACE "\n@${name}@\n" "\n${value_${name}}" page "${page}")
    else()
        string(REPLACE "@${name}@" "${value_${name}}" page "${page}")
    endif()
endforeach()
if(page MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${template_name}: ${CMAKE_MATCH_0} has no value in the page's head"
                        " (a @begin one stands in a line of its own)")
endif()
if(page MATCHES "\n\\.\\\\\" @[a-z]+")
    message(FATAL_ERROR "${template_name}: a directive after .TH: ${CMAKE_MATCH_0}")
endif()

file(WRITE "${OUTPUT}.new"
    ".\\\" Made by man/make_page.cmake from ${sources} of man/: edit those.\n${page}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
