# The factory settings: what a freshly built program carries in its
# trailer until the sysop sets it up. Two sets, chosen with
# NOTA_FACTORY_SETTINGS:
#   plain   a plain build: the DOS paths of the original program
#   debian  the Debian package: a Debian FTN system's netmail directory
#           under binkd's /var/spool/ftn and no semaphore (empty: disabled,
#           what the dialog's nul stores)
# NOTA_NETMAIL_DIR, NOTA_SEMAPHORE and NOTA_ORIGIN take their defaults from
# the set, and may be given on their own; choosing another set in a tree
# that has one gives the three that set's values again.
set(nota_factory_plain_netmail "C:\\FIDO\\MSGBASE\\NETMAIL")
set(nota_factory_plain_semaphore "E:\\TMP\\NEWNET.NOW")
set(nota_factory_plain_origin "2:5020/100")
set(nota_factory_debian_netmail "/var/spool/ftn/netmail")
set(nota_factory_debian_semaphore "")
set(nota_factory_debian_origin "2:5020/100")

set(NOTA_FACTORY_SETTINGS plain CACHE STRING
    "The factory settings' set: plain or debian")
set_property(CACHE NOTA_FACTORY_SETTINGS PROPERTY STRINGS plain debian)
if(NOT NOTA_FACTORY_SETTINGS MATCHES "^(plain|debian)$")
  message(FATAL_ERROR "NOTA_FACTORY_SETTINGS is plain or debian, not ${NOTA_FACTORY_SETTINGS}")
endif()
set(nota_set ${NOTA_FACTORY_SETTINGS})
if(DEFINED NOTA_FACTORY_SETTINGS_IN_USE AND
   NOT NOTA_FACTORY_SETTINGS_IN_USE STREQUAL nota_set)
  unset(NOTA_NETMAIL_DIR CACHE)
  unset(NOTA_SEMAPHORE CACHE)
  unset(NOTA_ORIGIN CACHE)
endif()
set(NOTA_FACTORY_SETTINGS_IN_USE ${nota_set} CACHE INTERNAL "")

set(NOTA_NETMAIL_DIR "${nota_factory_${nota_set}_netmail}" CACHE STRING
    "Factory netmail directory")
set(NOTA_SEMAPHORE "${nota_factory_${nota_set}_semaphore}" CACHE STRING
    "Factory new-mail semaphore path (empty disables it)")
set(NOTA_ORIGIN "${nota_factory_${nota_set}_origin}" CACHE STRING
    "Factory origin address, zone:net/node[.point]")

# The trailer tool's options for them.
set(NOTA_FACTORY_ARGS
  "--netmail=${NOTA_NETMAIL_DIR}"
  "--semaphore=${NOTA_SEMAPHORE}"
  "--origin=${NOTA_ORIGIN}")
