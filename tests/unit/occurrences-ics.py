#!/usr/bin/python3
# An iCalendar text read by Python's icalendar (Debian's python3-icalendar), for the
# round trip of KAVELO's series: written back as icalendar writes it ("ecrire"), or
# its timed events' occurrences from one day to another ("occurrences"), expanded by
# dateutil in the wall time of their own zone and printed as JSON
# [day, start minute, end minute, summary] in the wall time of the zone asked for.
import json
import sys
from datetime import datetime, time, timedelta
from zoneinfo import ZoneInfo

from dateutil.rrule import rrulestr
from icalendar import Calendar

mode, de, a, zone = sys.argv[1:5]
cal = Calendar.from_ical(sys.stdin.buffer.read())
if mode == 'ecrire':
    sys.stdout.buffer.write(cal.to_ical())
    sys.exit(0)

Z = ZoneInfo(zone)
debut = datetime.combine(datetime.fromisoformat(de).date(), time(0), Z)
fin = datetime.combine(datetime.fromisoformat(a).date(), time(0), Z) + timedelta(days=1)


def dans_sa_zone(prop, dt):
    """An instant in the wall time of the zone its property names (floating: the zone asked for)."""
    tzid = prop.params.get('TZID')
    if dt.tzinfo is None:
        return dt.replace(tzinfo=ZoneInfo(tzid) if tzid else Z)
    return dt.astimezone(ZoneInfo(tzid)) if tzid else dt


def instants(ev, nom):
    v = ev.get(nom)
    if v is None:
        return []
    out = []
    for liste in (v if isinstance(v, list) else [v]):
        for x in liste.dts:
            out.append(dans_sa_zone(liste, x.dt).timestamp())
    return out


maitres, exceptions = {}, {}
for ev in cal.walk('VEVENT'):
    uid = str(ev['UID'])
    if 'RECURRENCE-ID' in ev:
        exceptions.setdefault(uid, {})[dans_sa_zone(ev['RECURRENCE-ID'], ev.decoded('RECURRENCE-ID')).timestamp()] = ev
    else:
        maitres[uid] = ev

sortie = []


def noter(ev, d0, d1):
    l0, l1 = d0.astimezone(Z), d1.astimezone(Z)
    m1 = l1.hour * 60 + l1.minute
    if l1.date() > l0.date() and m1 == 0:
        m1 = 1440
    sortie.append([l0.date().isoformat(), l0.hour * 60 + l0.minute, m1, str(ev.get('SUMMARY', ''))])


for uid, ev in maitres.items():
    d0 = ev.decoded('DTSTART')
    if not isinstance(d0, datetime):
        continue
    d0 = dans_sa_zone(ev['DTSTART'], d0)
    duree = dans_sa_zone(ev['DTEND'], ev.decoded('DTEND')) - d0
    if 'RRULE' not in ev:
        if debut <= d0 < fin:
            noter(ev, d0, d0 + duree)
        continue
    regle = rrulestr(ev['RRULE'].to_ical().decode(), dtstart=d0)
    sans = set(instants(ev, 'EXDATE'))
    autres = exceptions.get(uid, {})
    for t in regle.between(debut - timedelta(days=1), fin, inc=True):
        if t.timestamp() in sans:
            continue
        x = autres.get(t.timestamp())
        if x is not None:
            x0 = dans_sa_zone(x['DTSTART'], x.decoded('DTSTART'))
            x1 = dans_sa_zone(x['DTEND'], x.decoded('DTEND'))
            if debut <= x0 < fin:
                noter(x, x0, x1)
        elif debut <= t < fin:
            noter(ev, t, t + duree)

print(json.dumps(sorted(sortie)))
