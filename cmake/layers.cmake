# Include folders per target. Sources name headers as "layer/x.h"; each
# layer's folder of src/ is reached through a folder of the build that holds
# only a link to it, and every library of the layer exposes that folder. A
# target so sees the headers of the layers it links and no others.
set(RS_INCLUDE_TREE ${CMAKE_BINARY_DIR}/include)

# rs_expose_layer(LAYER)
# Gives every library built in src/LAYER the layer's folder as its public
# include folder. Interface libraries expose their own headers only (see
# rs_header_library).
function(rs_expose_layer layer)
  set(root ${RS_INCLUDE_TREE}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/src/${layer} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
      target_include_directories(${target} PUBLIC ${root})
    endif()
  endforeach()
endfunction()

# rs_header_library(NAME HEADERS header... [LINKS library...])
# An interface library for header-only parts of the current layer: it
# exposes exactly the headers named, as "layer/header", and passes on what
# they need.
function(rs_header_library name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LINKS" ${ARGN})
  get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${RS_INCLUDE_TREE}/headers/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${layer})
  foreach(header IN LISTS ARG_HEADERS)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${layer}/${header} SYMBOLIC)
  endforeach()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${root})
  target_link_libraries(${name} INTERFACE ${ARG_LINKS})
endfunction()
