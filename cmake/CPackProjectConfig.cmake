# Read by cpack for each package it makes. By default one package holds every component, as it
# always has; `cpack -D CHENGYU_PACKAGE=cli` makes the command line's package alone
# (chengyu-tasks-cli, see cmake/Packaging.cmake).
if(CHENGYU_PACKAGE STREQUAL "cli")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL cli)
  set(CPACK_DEBIAN_PACKAGE_PROVIDES "")
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS "")
  set(CPACK_DEBIAN_PACKAGE_REPLACES "")
endif()
