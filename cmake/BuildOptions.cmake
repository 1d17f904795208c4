# The compiler's warnings and the sanitizers, as one interface target that
# every target of the project links, instead of options set for the whole
# directory tree: a target brought in from elsewhere keeps its own flags, and
# a target's options say where they come from.

add_library(corvane_build_options INTERFACE)
target_compile_options(corvane_build_options INTERFACE -Wall -Wextra -Wpedantic
                       $<$<BOOL:${CORVANE_WERROR}>:-Werror>)
if(CORVANE_SANITIZE)
    target_compile_options(corvane_build_options INTERFACE
                           -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(corvane_build_options INTERFACE -fsanitize=address,undefined)
endif()

# corvane_link_build_options(DIR): links corvane_build_options into every
# target that compiles or links code, made in DIR or below it. The root list
# calls it once, after every directory is added.
function(corvane_link_build_options dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_property(type TARGET ${target} PROPERTY TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            target_link_libraries(${target} PRIVATE corvane_build_options)
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        corvane_link_build_options("${subdirectory}")
    endforeach()
endfunction()
