// The stores a sign-in flow reads and writes, empty as on a first start, for its tests.
export function signInStores(notice: string | null = null) {
  return {
    profiles: { imported: [] as { id: string }[], active: null as { id: string } | null },
    onboarding: {
      complete: false,
      bootstrapUserId: null as string | null,
      bootstrapEmail: null as string | null,
      bootstrapDeviceId: null as string | null,
      bootstrapInviteCode: null as string | null,
      notice,
    },
  };
}
