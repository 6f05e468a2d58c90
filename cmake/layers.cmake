# Links every object of a layer's library with nothing but the libraries it
# names as its dependencies, so that a call up a layer (or into a layer it
# does not name) fails the build rather than hide behind the tool's link.
function(kfx_check_layer lib)
  add_executable(${lib}_layer_check ${PROJECT_SOURCE_DIR}/cmake/layer_check_main.cc)
  target_link_libraries(${lib}_layer_check PRIVATE
                        "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
endfunction()

if(NOT WIN32)
  foreach(layer kfx_base kfx_db kfx_config kfx_bookings kfx_state kfx_run)
    kfx_check_layer(${layer})
  endforeach()
endif()
