# Run by cpack once it has installed the se_sdk archive's files into its staging folder (the
# archive's top folder), before it packs them: SHA256SUMS there, in sha256sum's format, over every
# other file, so that `sha256sum -c SHA256SUMS` in the unpacked archive checks them all.
set(top ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(REMOVE ${top}/SHA256SUMS)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${top} ${top}/*)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 ${top}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${top}/SHA256SUMS "${sums}")
