// The Open Door meeting the service double plays (hv-dev-service --door):
// the profile, the knock that comes to the first door opened, the session
// accepting it answers, and its receipt.
export const KNOCK = 'knock0000001';
export const ROOM = 'openDoorRoom_000000001';
const ROLES = [{ slug: 'producer', name: 'Producer' }, { slug: 'vocalist', name: 'Vocalist' }];
export const DOOR = {
  profile: {
    eligibility: { ok: true, needs: [], paused: false }, rules: { accepted: true, version: 3, url: '' },
    adult_required: true, adult: true, languages: ['en'], roles: ROLES, daws: ['ableton'],
    genres: [{ slug: 'house', name: 'House' }],
    choices: { languages: [{ code: 'en', name: 'English' }], daws: [{ slug: 'ableton', name: 'Ableton Live' }], roles: ROLES,
      genres: [{ slug: 'house', name: 'House' }], modes: ['write', 'mix', 'jam', 'b2b'], keys: ['A minor'] },
  },
  knock: { id: KNOCK, common_languages: ['en'], member: { name: 'Bo Diddley', handle: 'bo', avatar: '', verified: true,
    stamp_no: 41, roles: [{ slug: 'vocalist', name: 'Vocalist' }], languages: ['en'], daws: ['logic'], genres: ['house'] } },
  session: { sid: ROOM, title: 'Open Door', owner: { uid: 1, name: 'Ada', handle: 'ada' } },
  receipt: {
    number: 1042, title: 'Open Door', started_at: '2030-01-01T10:00:00Z', ended_at: '2030-01-01T10:30:00Z',
    state: 'waiting', version: 1, split: { filled: false },
    parties: [
      { me: true, user: { uid: 1, name: 'Ada', handle: 'ada', avatar: '' }, stamp_no: null, joined_at: '2030-01-01T10:00:00Z',
        contributions: [], declared: false, decision: null, split_bp: null },
      { me: false, user: { uid: 7, name: 'Bo Diddley', handle: 'bo', avatar: '' }, stamp_no: 41,
        joined_at: '2030-01-01T10:00:00Z', contributions: ['vocal'], declared: true, decision: null, split_bp: null },
    ],
  },
};
