# Deployment settings of the updater facility. They name where releases are published and the key
# they are signed with, so they belong to whoever ships a build: nothing is built in.
set(VEXO_UPDATER_ENDPOINT "" CACHE STRING "HTTPS address of the latest release manifest (latest.json)")
set(VEXO_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file that signs updates")
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.h.in
  ${PROJECT_BINARY_DIR}/generated/vexo/config/deployment.h @ONLY)
