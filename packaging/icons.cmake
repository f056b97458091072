# The program's icon in every size a desktop asks for, rendered when the
# program is built from the one drawing, resources/tovik-backup.svg
# (rsvg-convert from librsvg2-bin; icotool from icoutils for Windows).
set(TOVIK_ICON_DRAWING ${PROJECT_SOURCE_DIR}/resources/tovik-backup.svg)
find_program(TOVIK_RSVG_CONVERT rsvg-convert REQUIRED)

# Renders the drawing at SIZE pixels square into OUTPUT.
function(tovik_render_icon size output)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${TOVIK_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${output} ${TOVIK_ICON_DRAWING}
    DEPENDS ${TOVIK_ICON_DRAWING}
    VERBATIM)
endfunction()

if(WIN32)
  # Windows picks the image nearest to what it shows: 16 to 48 pixels for
  # lists, menus and high-DPI screens' small icons, 64 and 256 for the large
  # icon views. The 256-pixel image is kept as PNG, as Windows takes it,
  # which keeps the icon small.
  find_program(TOVIK_ICOTOOL icotool REQUIRED)
  # In the folder the resource script's includes are searched in, so that
  # its ICON statement finds it.
  set(TOVIK_ICON ${PROJECT_BINARY_DIR}/generated/tovik-backup.ico)
  set(images)
  foreach(size 16 20 24 32 40 48 64)
    tovik_render_icon(${size} ${CMAKE_CURRENT_BINARY_DIR}/icon/${size}.png)
    list(APPEND images ${CMAKE_CURRENT_BINARY_DIR}/icon/${size}.png)
  endforeach()
  set(large ${CMAKE_CURRENT_BINARY_DIR}/icon/256.png)
  tovik_render_icon(256 ${large})
  add_custom_command(OUTPUT ${TOVIK_ICON}
    COMMAND ${TOVIK_ICOTOOL} --create --output=${TOVIK_ICON} ${images} --raw=${large}
    DEPENDS ${images} ${large}
    VERBATIM)
  add_custom_target(icon DEPENDS ${TOVIK_ICON})
  add_dependencies(tovik-backup icon)
  # The program's resource script names the icon it was drawn into before;
  # it depends on the rendered one instead.
  set(rc ${PROJECT_SOURCE_DIR}/resources/tovik-backup.rc)
  get_source_file_property(rc_depends ${rc} TARGET_DIRECTORY tovik-backup OBJECT_DEPENDS)
  if(NOT rc_depends)
    set(rc_depends)
  endif()
  list(REMOVE_ITEM rc_depends ${PROJECT_SOURCE_DIR}/resources/tovik-backup.ico)
  list(APPEND rc_depends ${TOVIK_ICON})
  set_source_files_properties(${rc} TARGET_DIRECTORY tovik-backup PROPERTIES OBJECT_DEPENDS "${rc_depends}")
else()
  # The hicolor theme's sizes, and the drawing itself for any other.
  set(images)
  foreach(size 16 24 32 48 64 128 256)
    set(image ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/tovik-backup.png)
    tovik_render_icon(${size} ${image})
    list(APPEND images ${image})
    install(FILES ${image} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${TOVIK_ICON_DRAWING} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  add_custom_target(icon ALL DEPENDS ${images})
endif()
