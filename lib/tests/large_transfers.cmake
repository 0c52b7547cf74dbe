# Read by CTest after the discovered tests: the tests that move gigabytes through the loopback
# server run one at a time, each beside light tests only. Together on two cores they slowed each
# other past the guards of each.
set_tests_properties(
  SyncCore.ManyLargeOriginalsArePulledInFlatMemory
  SyncCore.AHugeOriginalIsPulledInFlatMemoryAndACloseCutsTheNext
  SyncCore.AHugeOriginalIsRelayedInFlatMemoryAndCloseCutsIt
  PROPERTIES RESOURCE_LOCK large_transfers)
