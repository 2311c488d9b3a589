# The engine's files and the test programs' files compile up to eight of one folder to a unit (a
# unity build), so what they share is read and instantiated once a batch: a file-local name must
# not repeat among the files of its folder. Test files share the engine's rule: a helper, constant
# or fixture of one test file must not repeat among the test files of its folder (give it a name
# of its own, or put what several files copy in a header of the folder).
# Files with flags, definitions or include directories of their own, or kept out
# (SKIP_UNITY_BUILD_INCLUSION), compile alone, as does what lies outside base_dir. The units are
# files of our own that name their members by their path under base_dir (CMake's name them by
# absolute path), so that a clone or worktree elsewhere finds them in the compiler cache; base_dir
# goes last on the units' include path unless the target already has it. They are written to
# unit_dir, by default unity/ in the calling folder's build folder.
function(qv_unity_build target base_dir)
  set(unit_dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  if(ARGC GREATER 2)
    set(unit_dir ${ARGV2})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(units "")
  set(members "")
  foreach(source ${sources})
    if(source MATCHES "^[$]<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(alone ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(flags ${path} TARGET_DIRECTORY ${target} COMPILE_FLAGS)
    get_source_file_property(definitions ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(includes ${path} TARGET_DIRECTORY ${target} INCLUDE_DIRECTORIES)
    cmake_path(IS_PREFIX base_dir ${path} NORMALIZE inside)
    if(NOT source MATCHES "[.]cpp$" OR NOT inside OR alone OR options OR flags OR definitions OR includes)
      continue()
    endif()
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${base_dir} OUTPUT_VARIABLE member)
    cmake_path(GET member PARENT_PATH folder)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / 8")
    math(EXPR count_${key} "${count_${key}} + 1")
    set(unit ${key}_${batch})
    if(NOT unit IN_LIST units)
      list(APPEND units ${unit})
      set(content_${unit} "")
    endif()
    string(APPEND content_${unit} "#include \"${member}\"\n")
    list(APPEND members ${path})
  endforeach()
  if(NOT members)
    return()
  endif()
  set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  get_target_property(target_includes ${target} INCLUDE_DIRECTORIES)
  foreach(unit ${units})
    # Written only when its members change, so a new configure rebuilds nothing else.
    file(CONFIGURE OUTPUT ${unit_dir}/${unit}.cpp CONTENT "${content_${unit}}" @ONLY)
    target_sources(${target} PRIVATE ${unit_dir}/${unit}.cpp)
    if(NOT base_dir IN_LIST target_includes)
      # Searched last, so it changes what no member's own include finds.
      set_source_files_properties(${unit_dir}/${unit}.cpp TARGET_DIRECTORY ${target} PROPERTIES
        COMPILE_OPTIONS "-idirafter;${base_dir}")
    endif()
  endforeach()
endfunction()
