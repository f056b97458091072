# The program's icon in every size a desktop asks for, rendered when the
# program is built from the one drawing, resources/tovik-backup.svg
# (rsvg-convert from librsvg2-bin; icotool from icoutils for Windows).
set(TOVIK_ICON_DRAWING ${PROJECT_SOURCE_DIR}/resources/tovik-backup.svg)
find_program(TOVIK_RSVG_CONVERT rsvg-convert REQUIRED)

# Renders the drawing at SIZE pixels square into OUTPUT; DRAWING names
# another drawing than the icon's.
function(tovik_render_icon size output)
  set(drawing ${TOVIK_ICON_DRAWING})
  if(ARGC GREATER 2)
    set(drawing ${ARGV2})
  endif()
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${TOVIK_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${output} ${drawing}
    DEPENDS ${drawing}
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
  # The notification of a failed run: the icon with a red badge and a white
  # bar and dot, drawn over it at the lower right, where the notification
  # area's small sizes still show it.
  file(READ ${TOVIK_ICON_DRAWING} drawing)
  string(REPLACE "</svg>" "  <circle cx=\"184\" cy=\"184\" r=\"68\" fill=\"#d0312d\" stroke=\"#ffffff\" stroke-width=\"12\"/>
  <rect x=\"172\" y=\"140\" width=\"24\" height=\"56\" fill=\"#ffffff\"/>
  <rect x=\"172\" y=\"208\" width=\"24\" height=\"20\" fill=\"#ffffff\"/>
</svg>" drawing "${drawing}")
  set(error_drawing ${CMAKE_CURRENT_BINARY_DIR}/icon/error.svg)
  file(WRITE ${error_drawing} "${drawing}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVIK_ICON_DRAWING})
  set(error_images)
  foreach(size 16 20 24 32 40 48)
    tovik_render_icon(${size} ${CMAKE_CURRENT_BINARY_DIR}/icon/error-${size}.png ${error_drawing})
    list(APPEND error_images ${CMAKE_CURRENT_BINARY_DIR}/icon/error-${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${TOVIK_ERROR_ICON}
    COMMAND ${TOVIK_ICOTOOL} --create --output=${TOVIK_ERROR_ICON} ${error_images}
    DEPENDS ${error_images}
    VERBATIM)
  add_custom_target(icon DEPENDS ${TOVIK_ICON} ${TOVIK_ERROR_ICON})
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
