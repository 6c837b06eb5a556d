# The NoiseData table: the fifty noise textures (made by tools/make_noise_textures.cpp) and their
# catalogue text, in row order. The noise bank reads each file's leading number, so the order of
# this list is the table's order; it is never a glob.
set(VESK_NOISE_DIR ${CMAKE_CURRENT_LIST_DIR}/noise)
set(VESK_NOISE_FILES
    "05 waves.ogg" "06 tide.ogg" "07 shore.ogg" "08 before the waves.ogg" "09 pouring rain.ogg"
    "10 grey day.ogg" "11 drips.ogg" "12 stream.ogg" "13 water.ogg" "14 birds.ogg"
    "15 dolphins.ogg" "16 gravel.ogg" "17 far away.ogg" "18 empty vesk.ogg" "19 air con.ogg"
    "20 ac hum.ogg" "21 art class.ogg" "22 takeout.ogg" "23 chatter.ogg" "24 bus.ogg"
    "25 outside.ogg" "26 night.ogg" "27 island.ogg" "28 open window.ogg" "29 hallway.ogg"
    "30 tascam.ogg" "31 crackle.ogg" "32 tape eco.ogg" "33 tape isle.ogg" "34 tape script.ogg"
    "35 tape chamber.ogg" "36 tape rain.ogg" "37 electric.ogg" "38 buzz.ogg" "39 sos radio.ogg"
    "40 something's wrong.ogg" "41 micro.ogg" "42 dead air.ogg" "43 warm fuzz.ogg" "44 anthem.ogg"
    "45 ascent.ogg" "46 ooh ahh.ogg" "47 whistle.ogg" "48 sphere.ogg" "49 bloops.ogg"
    "50 shaker.ogg" "51 lovestruck.ogg" "52 life.ogg" "53 carbine.ogg" "54 lukewarm.ogg"
    "noise.txt")
list(TRANSFORM VESK_NOISE_FILES PREPEND ${VESK_NOISE_DIR}/)

include(${CMAKE_CURRENT_LIST_DIR}/ResourceTable.cmake)
vesk_add_resource_table(NoiseData ${VESK_NOISE_FILES})
target_link_libraries(VESK PUBLIC NoiseData)
