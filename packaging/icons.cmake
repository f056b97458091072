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
