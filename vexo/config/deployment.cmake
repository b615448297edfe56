# Deployment settings: where releases are published, the key they are signed with and the project's
# web pages belong to whoever ships a build, so nothing is built in.
set(VEXO_UPDATER_ENDPOINT "" CACHE STRING "HTTPS address of the latest release manifest (latest.json)")
set(VEXO_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file that signs updates")
# The web pages the About tab opens: the latest release and the project's home page.
set(VEXO_RELEASE_PAGE_URL "" CACHE STRING "Address of the latest-release web page")
set(VEXO_PROJECT_PAGE_URL "" CACHE STRING "Address of the project's home page")
# The public OpenAI-compatible endpoints of the two named OCR providers (a profile left with a blank
# base URL takes its provider's); empty: such a profile must name its own.
set(VEXO_OCR_OPENAI_BASE_URL "" CACHE STRING "Default base URL of \"openAi\" OCR profiles (path /v1)")
set(VEXO_OCR_ALIYUN_BASE_URL "" CACHE STRING "Default base URL of \"aliyunBailian\" OCR profiles (path /compatible-mode/v1)")
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.h.in
  ${PROJECT_BINARY_DIR}/generated/vexo/config/deployment.h @ONLY)
