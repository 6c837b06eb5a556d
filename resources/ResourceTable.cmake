include_guard(GLOBAL)

# vesk_add_resource_table(TABLE FILE...): a static library whose namespace TABLE holds the files'
# bytes, made by the framework's binary-data generator (header TABLE.h). Each identifier is the
# file name with blanks and full stops turned into "_", other characters outside [A-Za-z0-9_]
# dropped and "_" put before a leading digit; getNamedResource selects by the 31*h hash of the
# identifier. Files stay in the order given.
function(vesk_add_resource_table table)
    juce_add_binary_data(${table} NAMESPACE ${table} HEADER_NAME ${table}.h SOURCES ${ARGN})
    # The generator's command depends only on its list of names: a changed file must rebuild too.
    add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${table}/JuceLibraryCode/BinaryData1.cpp"
        APPEND DEPENDS ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
    set_target_properties(${table} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
