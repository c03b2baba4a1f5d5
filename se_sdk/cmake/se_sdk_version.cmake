# The one version of the project: the framework package (find_package(se_sdk 1.2)), the
# generated se_sdk/se_version.h, the module's about text and the release archive's name.
set(SE_SDK_VERSION 1.2.0)
