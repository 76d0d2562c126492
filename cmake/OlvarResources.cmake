# Shipped content of the GUI. The icon library and the text table are kept
# readable in resources/ and built into the program scrambled; the UI font is
# copied from Debian's fonts-droid-fallback beside the executable.
set(OLVAR_ICON_SOURCE ${PROJECT_SOURCE_DIR}/resources/icons.svgl)
set(OLVAR_TEXT_SOURCE ${PROJECT_SOURCE_DIR}/resources/text/bvTextTable.json)
set(OLVAR_BUILTIN_SOURCE ${CMAKE_BINARY_DIR}/generated/BVBuiltInData.cpp)
set(OLVAR_FONT_SOURCE /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf)

add_executable(olvar_embed ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cpp)
target_include_directories(olvar_embed PRIVATE ${PROJECT_SOURCE_DIR})
add_custom_command(OUTPUT ${OLVAR_BUILTIN_SOURCE}
  COMMAND olvar_embed ${OLVAR_ICON_SOURCE} ${OLVAR_TEXT_SOURCE} ${OLVAR_BUILTIN_SOURCE}
  DEPENDS olvar_embed ${OLVAR_ICON_SOURCE} ${OLVAR_TEXT_SOURCE}
  COMMENT "Building the icon library and the text table into the program")

# The font goes where the executable finds its resources (/proc/self/exe).
if(EXISTS ${OLVAR_FONT_SOURCE})
  add_custom_target(olvar_font ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:olvarvideo>/resources
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OLVAR_FONT_SOURCE} $<TARGET_FILE_DIR:olvarvideo>/resources/hanzi.ttf)
  install(FILES ${OLVAR_FONT_SOURCE} DESTINATION bin/resources RENAME hanzi.ttf)
else()
  message(WARNING "${OLVAR_FONT_SOURCE} is missing (package fonts-droid-fallback): the program ships no UI font")
endif()
