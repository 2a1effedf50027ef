# Each subsystem of the network filter is a static library of its own, made
# by varnel_add_module. Its LINKS name the subsystems it stands on, so the
# link lines are the dependency graph. varnel_check_module_includes then reads
# every source of every module and stops the configuration when a file
# includes a header of a subsystem that its module does not link (directly or
# through what it links): a lower layer cannot reach a higher one, and a
# forgotten link line shows up at once instead of as a surprise at link time.
#
#   varnel_add_module(varnel_rules DIR rules
#                     LINKS varnel_host varnel_json PkgConfig::SODIUM)
#
# DIR is the module's folder below netfilter/; only the files directly in it
# belong to the module (platform/ and platform/replay/ are two modules).

set_property(GLOBAL PROPERTY VARNEL_MODULES "")

function(varnel_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR" "LINKS;EXCLUDE")
  set(root ${PROJECT_SOURCE_DIR}/netfilter)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/${arg_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${root}/${arg_DIR}/*.h)
  foreach(pattern ${arg_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${root})
  target_link_libraries(${name} ${scope} ${arg_LINKS})
  set_property(GLOBAL APPEND PROPERTY VARNEL_MODULES ${name})
  set_property(GLOBAL PROPERTY VARNEL_MODULE_DIR_${name} ${arg_DIR})
  set_property(GLOBAL PROPERTY VARNEL_MODULE_LINKS_${name} ${arg_LINKS})
  set_property(GLOBAL PROPERTY VARNEL_MODULE_FILES_${name} ${sources} ${headers})
  # Editing a source re-runs the check.
  set_property(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources} ${headers})
endfunction()

# The folders of `name` and of every module it links, directly or not.
function(_varnel_module_reach name out)
  set(reach "")
  set(pending ${name})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_property(dir GLOBAL PROPERTY VARNEL_MODULE_DIR_${current})
    if(NOT DEFINED dir OR dir STREQUAL "")
      continue()
    endif()
    list(APPEND reach ${dir})
    get_property(links GLOBAL PROPERTY VARNEL_MODULE_LINKS_${current})
    list(APPEND pending ${links})
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# The module folder that holds the header `include` (longest matching folder).
function(_varnel_module_of_include include dirs out)
  set(best "")
  string(LENGTH "" bestLength)
  set(bestLength 0)
  foreach(dir ${dirs})
    string(LENGTH "${dir}" length)
    if(include MATCHES "^${dir}/[^/]+$" AND length GREATER bestLength)
      set(best ${dir})
      set(bestLength ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(varnel_check_module_includes)
  get_property(modules GLOBAL PROPERTY VARNEL_MODULES)
  set(dirs "")
  foreach(module ${modules})
    get_property(dir GLOBAL PROPERTY VARNEL_MODULE_DIR_${module})
    list(APPEND dirs ${dir})
  endforeach()
  set(problems "")
  foreach(module ${modules})
    _varnel_module_reach(${module} reach)
    get_property(files GLOBAL PROPERTY VARNEL_MODULE_FILES_${module})
    foreach(file ${files})
      file(STRINGS ${file} lines REGEX "^#include \"")
      foreach(line ${lines})
        string(REGEX REPLACE "^#include \"([^\"]+)\".*$" "\\1" include "${line}")
        _varnel_module_of_include("${include}" "${dirs}" owner)
        if(owner STREQUAL "")
          list(APPEND problems "${file}: \"${include}\" belongs to no module")
        elseif(NOT owner IN_LIST reach)
          list(APPEND problems "${file}: \"${include}\" is in ${owner}/, which ${module} does not link")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Includes that run against the module graph:\n  ${text}\n"
                        "Link the module that holds the header, or hand the lower module what it needs from above.")
  endif()
endfunction()
