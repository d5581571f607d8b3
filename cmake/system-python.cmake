# The Python that the Python pieces are built for and tested with (python/,
# and the tests of gimp/ and magic/, which read pictures with PIL): Debian's
# own /usr/bin/python3, which sees Debian's python3-* packages, where it is
# there, whatever python3 comes first on PATH; -DDOTS_PYTHON3=... chooses
# another.
if(NOT DEFINED DOTS_PYTHON3)
    if(EXISTS /usr/bin/python3)
        set(dots_python3_default /usr/bin/python3)
    else()
        set(dots_python3_default python3)
    endif()
    set(DOTS_PYTHON3 ${dots_python3_default} CACHE FILEPATH
        "The Python of the Python module and of the tests that use PIL")
endif()
