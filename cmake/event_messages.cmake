# RavlokEvents.dll: the message table of the events Ravlok reports to the
# Application log, compiled from packaging/event_messages.mc by the message
# compiler, with a version resource, linked as a DLL of resources only: no
# entry point, no code, no imports. It goes beside Ravlok.exe.
if(NOT RAVLOK_MESSAGE_COMPILER)
  find_program(RAVLOK_MESSAGE_COMPILER NAMES windmc mc REQUIRED)
endif()

set(event_messages_dir ${CMAKE_CURRENT_BINARY_DIR}/event_messages)
set(event_messages_mc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/event_messages.mc)
add_custom_command(
  OUTPUT ${event_messages_dir}/event_messages.rc ${event_messages_dir}/event_messages.h
         ${event_messages_dir}/MSG00409.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${event_messages_dir}
  COMMAND ${RAVLOK_MESSAGE_COMPILER} -r ${event_messages_dir} -h ${event_messages_dir}
          ${event_messages_mc}
  DEPENDS ${event_messages_mc}
  COMMENT "Compiling the event messages")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/RavlokEvents.rc
               ${event_messages_dir}/RavlokEvents.rc @ONLY)

add_library(RavlokEvents MODULE ${event_messages_dir}/RavlokEvents.rc
            ${event_messages_dir}/event_messages.rc)
set_source_files_properties(${event_messages_dir}/event_messages.rc PROPERTIES HEADER_FILE_ONLY ON)
# The table itself is a binary file the resource script names: a change of a
# message changes it alone.
set_source_files_properties(${event_messages_dir}/RavlokEvents.rc PROPERTIES
  OBJECT_DEPENDS "${event_messages_dir}/event_messages.rc;${event_messages_dir}/MSG00409.bin")
target_include_directories(RavlokEvents PRIVATE ${event_messages_dir})
set_target_properties(RavlokEvents PROPERTIES
  PREFIX ""
  OUTPUT_NAME RavlokEvents
  LINKER_LANGUAGE C
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/resource_only.ld)
if(MSVC)
  target_link_options(RavlokEvents PRIVATE /NOENTRY /NODEFAULTLIB)
else()
  target_link_options(RavlokEvents PRIVATE -nostdlib -s -Wl,-e,0
                      -Wl,-T,${CMAKE_CURRENT_SOURCE_DIR}/packaging/resource_only.ld)
endif()
# Nothing to link against: the default system libraries would be named only.
set_target_properties(RavlokEvents PROPERTIES LINK_LIBRARIES "")
add_dependencies(Ravlok RavlokEvents)
