# Read by CTest after the discovered GoogleTest cases. Tests that run the real
# client (a window on the software rasteriser, its sound mixer, often a server
# and a second client too) keep several cores busy each; CTest is told so, so
# that only a few of them share the machine at once and their timelines hold.
foreach(test IN LISTS client_tests_TESTS engine_tests_TESTS)
  if(test MATCHES "^(MatchProgram|FightMatchProgram)\\.")
    set_tests_properties("${test}" PROPERTIES PROCESSORS 8)
  elseif(test MATCHES "^(ClientProgram|FightProgram|SoundProgram|HudCapture)\\.")
    set_tests_properties("${test}" PROPERTIES PROCESSORS 4)
  elseif(test MATCHES "^(RendererGl|WaterSurface|Input)\\.")
    # These unload the GL driver (and, for the whole App, modules the window
    # library loads) before the leak check runs, which now and then crashes the
    # checker itself ("Tracer caught signal 11") or reports blocks whose owner
    # is a module already unloaded, so they run without it.
    get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
    set_tests_properties("${test}" PROPERTIES PROCESSORS 2 ENVIRONMENT
                         "KEELBRAND_SOURCE_DIR=${source_dir};ASAN_OPTIONS=detect_leaks=0")
  elseif(test MATCHES "^(HudGl|CursorDump|Dump)\\.")
    set_tests_properties("${test}" PROPERTIES PROCESSORS 2)
  endif()
endforeach()
