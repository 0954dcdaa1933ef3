# The layers of the program and what each may include: the one table of the allowed
# dependencies. Run by ctest (cmake -DSOURCE_DIR=<tree> -P check_layers.cmake); fails,
# naming the file, the line and the include, when a source includes from a folder
# its layer does not build on.
#
# With -DCHECK=docs it checks instead that the documents describing the tree say
# what it is: the layer lines of the top CMakeLists.txt and of docs/CODE-MAP.md
# (between "layers:begin" and "layers:end") are the ones this table gives, every
# source of a layer folder is named in the code map, and every file the code map
# names under a folder's heading is there.
#
# A file's layer is the longest folder of the table its path starts with. tools/,
# bench/ and tests/ sit on top of everything and are not checked; a quoted include
# without a folder is the file's own folder. docs/ stands for the header that the
# build generates from the manual (the lines its help passages start at).

cmake_minimum_required(VERSION 3.25)

set(kestran_layers
  platform platform/terminal platform/serial platform/printer platform/sim
  docs ui config modem sources setup callerid phonebook viewer print settings delivery blocklist
  web app)
# The folders of sources, each the top of its layers.
set(kestran_source_folders
  platform ui config modem sources setup callerid phonebook viewer print settings delivery
  blocklist web app)

set(allowed_platform          platform)
set(allowed_platform/terminal platform/terminal platform)
set(allowed_platform/serial   platform/serial platform)
set(allowed_platform/printer  platform/printer platform)
set(allowed_platform/sim      platform/sim platform)
set(allowed_ui                ui platform)
set(allowed_config            config platform)
set(allowed_modem             modem config ui platform)
set(allowed_sources           sources settings platform)
set(allowed_setup             setup modem config ui platform docs)
set(allowed_callerid          callerid sources modem config ui platform)
set(allowed_phonebook         phonebook config ui platform docs)
set(allowed_viewer            viewer config ui platform docs)
set(allowed_print             print config ui platform)
set(allowed_settings          settings platform)
set(allowed_delivery          delivery callerid settings platform)
set(allowed_blocklist         blocklist callerid sources phonebook settings modem config ui platform
                              docs)
set(allowed_web               web delivery viewer phonebook callerid sources settings modem config
                              ui platform docs)
set(allowed_app               app sources setup callerid phonebook viewer print settings delivery
                              blocklist web modem config ui platform/terminal platform/serial
                              platform/printer platform)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: give -DSOURCE_DIR=<source tree>")
endif()

# The layer of a path inside the tree (longest folder first), or "" when unlayered.
function(layer_of path result)
  set(found "")
  set(found_length 0)
  foreach(layer IN LISTS kestran_layers)
    string(LENGTH "${layer}/" length)
    string(SUBSTRING "${path}" 0 ${length} start)
    if(start STREQUAL "${layer}/" AND length GREATER found_length)
      set(found "${layer}")
      set(found_length ${length})
    endif()
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

set(violations 0)
set(checked 0)
if(CHECK STREQUAL "docs")
  include(${CMAKE_CURRENT_LIST_DIR}/check_layer_docs.cmake)
  return()
endif()

foreach(top IN LISTS kestran_source_folders)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/${top}/*.h" "${SOURCE_DIR}/${top}/*.cpp")
  foreach(source IN LISTS sources)
    layer_of("${source}" own)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
      if(NOT included MATCHES "/")
        continue()
      endif()
      layer_of("${included}" target)
      if(NOT target IN_LIST allowed_${own})
        message(SEND_ERROR "${source} includes ${included}: ${own}/ does not build on "
                           "${included}'s folder (it builds on: ${allowed_${own}})")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "check_layers: no sources under ${SOURCE_DIR}")
endif()
if(violations GREATER 0)
  message(FATAL_ERROR "check_layers: ${violations} include(s) against the layers")
endif()
message(STATUS "check_layers: ${checked} files keep to the layers")
